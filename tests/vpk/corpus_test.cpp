// The real archives of the shared corpus: every entry reads with its CRC-32 matching, from the
// archive file and from numbered parts, and every texture entry is a VTF file quarl extracts.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/vpk/archive.hpp"
#include "quarl/vpk/entry_reader.hpp"
#include "quarl/vtf/extractor.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

// The counts are compared exactly, so replacing an archive in the corpus means updating its row.
struct CorpusArchive {
  const char* path;  // under the corpus's vpk/ directory
  std::uint32_t version;
  std::size_t entries;
  std::size_t textures;
};

class VpkCorpus : public testing::TestWithParam<CorpusArchive> {};

// One reader serves both passes, so the texture pass reads entries a second time through files
// that may already be open. An exception from any read or extraction fails the case.
TEST_P(VpkCorpus, EveryEntryReadsAndEveryTextureExtracts) {
  const CorpusArchive& c = GetParam();
  const fs::path path = fs::path(QUARL_CORPUS_DIR) / "vpk" / c.path;
  const VpkArchive archive(path);
  EXPECT_EQ(archive.header().version, c.version);
  EXPECT_EQ(archive.size(), c.entries);
  VpkEntryReader reader(path);
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const VpkEntry entry = archive.entry(index);
    SCOPED_TRACE(entry.path);
    // The length field leaves out the bytes kept in the tree, so the full size is the sum of both.
    // The CRC is checked inside read, which throws on a mismatch.
    EXPECT_EQ(reader.read(entry).size(), entry.preload.size() + entry.length);
  }
  const std::vector<std::size_t> textures = archive.vtf_entries();
  EXPECT_EQ(textures.size(), c.textures);
  const VtfExtractor extractor;
  for (const std::size_t index : textures) {
    const VpkEntry entry = archive.entry(index);
    SCOPED_TRACE(entry.path);
    const std::vector<std::uint8_t> bytes = reader.read(entry);
    // The extractor takes a stream. Building the string from a pair of iterators keeps zero bytes,
    // which a C string would end at.
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(extractor(stream).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, VpkCorpus,
    testing::Values(CorpusArchive{"p2cfgs/pak01_dir.vpk", 1, 53, 52},
                    CorpusArchive{"tf2-mods/(Recolor) Consistent Colors for BI, DD, VRH, CC.vpk", 2,
                                  9, 6},
                    CorpusArchive{"shart/red inc.vpk", 1, 3, 2},
                    CorpusArchive{"parts-no-vtf/test_dir.vpk", 1, 3, 0},
                    CorpusArchive{"parts-no-vtf/steamdb_test_dir.vpk", 2, 3, 0}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the rest is dropped and the
      // copy stops at the first slash. "tf2-mods/..." becomes "tf2mods_1"; the index keeps the two
      // archives under "parts-no-vtf" apart, as "partsnovtf_3" and "partsnovtf_4".
      std::string name;
      for (const char c : std::string(info.param.path)) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        if (c == '/') break;
      }
      return name + "_" + std::to_string(info.index);
    });

// Numbered parts that are not consecutive, and preload bytes before the part's bytes.
TEST(VpkCorpus, PartsAndPreloadBytesOfTheSmallTestArchive) {
  const fs::path path = fs::path(QUARL_CORPUS_DIR) / "vpk/parts-no-vtf/test_dir.vpk";
  const VpkArchive archive(path);
  VpkEntryReader reader(path);
  std::vector<std::string> seen;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const VpkEntry entry = archive.entry(index);
    // An entry without a part would show as part 32767, which cannot be confused with the 1 and 99
    // expected below.
    seen.push_back(entry.path + " part " + std::to_string(entry.part.value_or(0x7fff)) +
                   " preload " + std::to_string(entry.preload.size()));
    const std::vector<std::uint8_t> bytes = reader.read(entry);
    if (entry.path == "testdir/testfile2.txt") {
      // These six bytes lie within the 24 preload bytes, so this fails if the part's bytes were
      // put first.
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "line 1");
    }
  }
  // Compares the order as well, so the entries must come out in the order the tree stores them.
  EXPECT_EQ(seen, (std::vector<std::string>{"testfile1.txt part 1 preload 0",
                                            "testdir/testfile2.txt part 99 preload 24",
                                            "a/b/c/d/testfile3.bin part 99 preload 0"}));
}

}  // namespace
}  // namespace quarl
