// Raw conversion of every real file: the output holds exactly the stored bytes, reads back, and
// no pixel is ever decoded on the way.
#include <gtest/gtest.h>

#include <filesystem>

#include "quarl/core/image/io/raw_io.hpp"
#include "quarl/core/pipeline/pipeline.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vtf/decoder.hpp"
#include "quarl/vtf/extractor.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

// Gathers the corpus paths, then runs each texture extracted from them through decoder, raw writer
// and readback, comparing sizes along the way and checking last that the image's data is still
// unevaluated.
std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(QUARL_CORPUS_DIR)) {
    // The match is exact, so a name ending in ".VTF" is not collected.
    if (entry.path().extension() == ".vtf") files.push_back(entry.path());
  }
  // Directory iteration order is unspecified; sorting keeps the order of files the same between
  // runs.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RawCorpus, EveryFileWritesItsStoredBytesAndReadsBack) {
  const auto files = corpus_files();
  // Without this count, an empty corpus would skip the loop and pass.
  ASSERT_EQ(files.size(), 39u);
  const VtfExtractor extractor;
  const VtfDecoder decoder(std::nullopt, 16.0);
  const RawIO raw_io;
  testing_support::ScratchDirectory out;
  for (const auto& file : files) {
    SCOPED_TRACE(path_to_utf8(file));
    for (const auto& texture : extractor(file)) {
      const AnyImage image = decoder(texture);
      // Every texture reuses this one path, so each must be written and checked before the next.
      const auto target = out.path() / "texture.raw";
      const std::vector<AnyImage> item = {image};
      ASSERT_TRUE(raw_io.write_file(target, item));
      EXPECT_EQ(fs::file_size(target), texture.image.image_data->size());
      EXPECT_EQ(texture.image.image_data->size(),
                image_byte_length(texture.image.image_format, texture.image.logical_width,
                                  texture.image.logical_height));
      EXPECT_TRUE(raw_io.readback_file(target, item));
      // Checked after both the write and the readback, so evaluation triggered by either one fails
      // here.
      EXPECT_FALSE(image->data().evaluated());
    }
  }
}

}  // namespace
}  // namespace quarl
