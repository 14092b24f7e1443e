// OpenEXR output, checked with our readback, with exrheader for the stored channel types and
// compression, and with an OpenEXR decoder of the test suite for the values.
#include <gtest/gtest.h>

#include "core/image/io/support.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/host_program.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using io_test::holds_samples;
using io_test::pattern_image;
using io_test::read_independently;
using io_test::ScratchDirectory;
using io_test::stored_layout;

// An empty compress leaves the choice to the writer, which is a case apart from true although both
// must end in ZIP.
struct ExrCase {
  SampleType type;
  ImageChannels channels;
  std::optional<bool> compress;
};

// GoogleTest needs a unique name of letters, digits and underscores for each case. The suffix
// keeps an empty compress apart from true, which would otherwise look alike.
std::string case_name(const ::testing::TestParamInfo<ExrCase>& info) {
  const auto& compress = info.param.compress;
  return std::string(to_string(info.param.type)) + "_" +
         std::string(to_string(info.param.channels)) +
         (!compress   ? "_default"
          : *compress ? "_zip"
                      : "_uncompressed");
}

class ExrLayout : public ::testing::TestWithParam<ExrCase> {
 protected:
  // Runs once before the first case of this suite, so the exr backend is set up before a test
  // constructs an ImageIO.
  static void SetUpTestSuite() { ImageIO::initialize(std::vector<std::string>{"exr"}); }
};

// Half floats are stored as half floats, single floats as single floats, both without loss, and
// both read back as single floats.
TEST_P(ExrLayout, StoresEachPrecisionWithoutLoss) {
  const auto [type, channels, compress] = GetParam();
  ScratchDirectory directory;
  const fs::path path = directory / "sky.exr";
  ImageIOWriteOptions defaults;
  defaults.compress = compress;
  const ImageIO io("exr", defaults);
  const AnyImage image = pattern_image(type, channels);
  // The image is passed as a pointer and a length of one. The check is fatal because everything
  // below reads the written file.
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));

  const std::string header =
      io_test::command_output("exrheader " + testing_support::host_quoted(path));
  const char* stored_channel_type =
      type == SampleType::float16 ? "16-bit floating-point" : "32-bit floating-point";
  // exrheader names the sample type once for each stored channel. A lone l or a is one channel and
  // rgb is three; la falls into the last branch together with rgba, so four are expected for it.
  const std::size_t channel_lines = channels == ImageChannels::l || channels == ImageChannels::a ? 1
                                    : channels == ImageChannels::rgb                             ? 3
                                                                     : 4;
  std::size_t found = 0;
  // Counting the matches, rather than looking for one, catches a file in which only some channels
  // have the expected precision. Searching on from at + 1 moves past the match just found.
  for (auto at = header.find(stored_channel_type); at != std::string::npos;
       at = header.find(stored_channel_type, at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, channel_lines) << header;
  // An empty option counts as true here, so the default must be ZIP.
  const bool zip = compress.value_or(true);
  EXPECT_NE(header.find(zip ? "compression (type compression): zip, multi-scanline blocks"
                            : "compression (type compression): none"),
            std::string::npos)
      << header;

  const auto stored = read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  // Our own readback yields single floats either way, so it takes the independent reader to show
  // that half floats stayed half floats in the file.
  EXPECT_EQ(stored[0].sample_type, to_string(type));
  EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
}

// The rows are a selection, not every combination: each precision meets rgb, rgba, la and one
// single-channel layout, and each meets all three states of compress.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ExrLayout,
    ::testing::Values(ExrCase{SampleType::float16, ImageChannels::rgb, std::nullopt},
                      ExrCase{SampleType::float16, ImageChannels::rgba, false},
                      ExrCase{SampleType::float16, ImageChannels::l, true},
                      ExrCase{SampleType::float16, ImageChannels::la, true},
                      ExrCase{SampleType::float32, ImageChannels::rgb, false},
                      ExrCase{SampleType::float32, ImageChannels::rgba, std::nullopt},
                      ExrCase{SampleType::float32, ImageChannels::a, false},
                      ExrCase{SampleType::float32, ImageChannels::la, true}),
    case_name);

TEST(ExrOutput, TallImagesSpanSeveralCompressedBlocks) {
  // This test is outside the ExrLayout fixture and cannot count on that suite's setup, for
  // instance when it is run alone.
  ImageIO::initialize(std::vector<std::string>{"exr"});
  ScratchDirectory directory;
  const fs::path path = directory / "tall.exr";
  const ImageIO io("exr");
  // The image is 37 lines high and 3 pixels wide. ZIP blocks hold 16 lines, so it takes blocks of
  // 16, 16 and 5 lines and also covers a last block that is not full.
  const AnyImage image = pattern_image(SampleType::float32, ImageChannels::rgb, 37, 3);
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  const auto stored = read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
}

}  // namespace
}  // namespace quarl
