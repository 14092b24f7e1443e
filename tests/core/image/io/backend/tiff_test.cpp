// TIFF output, checked with our readback and with Pillow or libtiff's own decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/image/io/support.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "quarl/filesystem/native_file.hpp"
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

struct TiffCase {
  SampleType type;
  ImageChannels channels;
  bool compress;
};

std::string case_name(const ::testing::TestParamInfo<TiffCase>& info) {
  return std::string(to_string(info.param.type)) + "_" +
         std::string(to_string(info.param.channels)) + (info.param.compress ? "" : "_uncompressed");
}

class TiffLayout : public ::testing::TestWithParam<TiffCase> {
 protected:
  static void SetUpTestSuite() { ImageIO::initialize(std::vector<std::string>{"tiff"}); }
};

TEST_P(TiffLayout, WritesReadsBackAndOpensElsewhere) {
  const auto [type, channels, compress] = GetParam();
  ScratchDirectory directory;
  const fs::path path = directory / "rock.tiff";
  ImageIOWriteOptions defaults;
  defaults.compress = compress;
  const ImageIO io("tiff", defaults);
  const AnyImage image = pattern_image(type, channels);
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));

  const auto stored = read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  // Floating-point samples of any precision are stored as 32-bit floats.
  const SampleType stored_type = is_floating_point(type) ? SampleType::float32 : type;
  EXPECT_EQ(stored[0].sample_type, to_string(stored_type));
  EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
  EXPECT_EQ(stored[0].info.at("orientation"), "1");
  EXPECT_EQ(stored[0].info.at("compression") == "1", !compress);
  if (channels == ImageChannels::rgba || channels == ImageChannels::la) {
    // Straight alpha. FreeImage marks it for integer samples only; float RGBA files carry no
    // alpha marking at all.
    EXPECT_EQ(stored[0].info.at("alpha"), is_floating_point(type) ? "none" : "unassociated");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffLayout,
                         ::testing::Values(TiffCase{SampleType::uint8, ImageChannels::rgb, true},
                                           TiffCase{SampleType::uint8, ImageChannels::rgba, false},
                                           TiffCase{SampleType::uint8, ImageChannels::l, true},
                                           TiffCase{SampleType::uint8, ImageChannels::la, true},
                                           TiffCase{SampleType::uint8, ImageChannels::a, false},
                                           TiffCase{SampleType::uint16, ImageChannels::rgb, false},
                                           TiffCase{SampleType::uint16, ImageChannels::rgba, true},
                                           TiffCase{SampleType::uint16, ImageChannels::l, true},
                                           TiffCase{SampleType::float16, ImageChannels::rgb, true},
                                           TiffCase{SampleType::float16, ImageChannels::a, false},
                                           TiffCase{SampleType::float32, ImageChannels::rgba, true},
                                           TiffCase{SampleType::float32, ImageChannels::l, false}),
                         case_name);

TEST(TiffOutput, NoCompressionShowsInTheCompressionTag) {
  ImageIO::initialize(std::vector<std::string>{"tiff"});
  ScratchDirectory directory;
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgb);
  for (const auto& [compress, scheme] :
       {std::pair{std::optional<bool>(), "LZW"}, std::pair{std::optional<bool>(true), "LZW"},
        std::pair{std::optional<bool>(false), "None"}}) {
    ImageIOWriteOptions defaults;
    defaults.compress = compress;
    const fs::path path = directory / "rock.tiff";
    ASSERT_TRUE(ImageIO("tiff", defaults).write_file(path, {&image, 1}));
    EXPECT_NE(io_test::command_output("tiffinfo " + testing_support::host_quoted(path))
                  .find(std::string("Compression Scheme: ") + scheme),
              std::string::npos);
  }
}

TEST(TiffOutput, ExtremeShapes) {
  ImageIO::initialize(std::vector<std::string>{"tiff"});
  ScratchDirectory directory;
  const ImageIO io("tiff");
  for (const auto& [height, width] :
       {std::pair<std::size_t, std::size_t>{1, 1}, {1, 4096}, {4096, 1}}) {
    const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgb, height, width);
    const fs::path path = directory / "thin.tiff";
    ASSERT_TRUE(io.write_file(path, {&image, 1}));
    EXPECT_TRUE(io.readback_file(path, {&image, 1}));
    const auto stored = read_independently(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
  }
}

// The writer keeps its bitmap and its write buffer from file to file: images that shrink and
// grow, change layout, and outgrow the buffer (libtiff seeks back into what it wrote) must each
// come out exact.
TEST(TiffOutput, FilesOneAfterAnotherOfChangingSizeAndLayout) {
  ImageIO::initialize(std::vector<std::string>{"tiff"});
  ScratchDirectory directory;
  struct Step {
    SampleType type;
    ImageChannels channels;
    std::size_t height, width;
    bool compress;
  };
  for (const Step& step : {Step{SampleType::uint8, ImageChannels::rgba, 700, 600, false},
                           Step{SampleType::uint8, ImageChannels::rgb, 5, 7, true},
                           Step{SampleType::uint16, ImageChannels::rgb, 300, 701, false},
                           Step{SampleType::uint8, ImageChannels::rgb, 650, 601, true}}) {
    ImageIOWriteOptions defaults;
    defaults.compress = step.compress;
    const ImageIO io("tiff", defaults);
    const AnyImage image = pattern_image(step.type, step.channels, step.height, step.width);
    const fs::path path = directory / "step.tiff";
    ASSERT_TRUE(io.write_file(path, {&image, 1}));
    EXPECT_TRUE(io.readback_file(path, {&image, 1}));
    const auto stored = read_independently(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
  }
}

// libtiff reports every tag it does not know while FreeImage reads a file; none of that may reach
// the terminal, where it would tear through the progress display.
TEST(TiffOutput, ReadbackPrintsNothingOnStandardError) {
  ImageIO::initialize(std::vector<std::string>{"tiff"});
  ScratchDirectory directory;
  const fs::path path = directory / "rock.tiff";
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgba);
  const ImageIO io("tiff");
  ASSERT_TRUE(io.write_file(path, {&image, 1}));

  const fs::path captured = directory / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  FILE* sink = native_file::fopen(captured, "w");
  ::dup2(::fileno(sink), 2);
  const bool matched = io.readback_file(path, {&image, 1});
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(sink);

  EXPECT_TRUE(matched);
  EXPECT_EQ(fs::file_size(captured), 0u)
      << io_test::command_output("cat " + path_to_utf8(captured));
}

TEST(TiffOutput, UnreadableFileFailsWithTheLibrarysReason) {
  ImageIO::initialize(std::vector<std::string>{"tiff"});
  ScratchDirectory directory;
  const fs::path path = directory / "rock.tiff";
  std::ofstream(path) << "II*\0 but not really a TIFF file";
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgb);
  const std::string message = io_test::message_of<ValueError>([&] {
    ImageIO("tiff").readback_file(path, {&image, 1});
  });
  EXPECT_TRUE(message.starts_with("Cannot read " + path_repr(path) + " as tiff: ")) << message;
  EXPECT_GT(message.size(), ("Cannot read " + path_repr(path) + " as tiff: ").size());
}

}  // namespace
}  // namespace quarl
