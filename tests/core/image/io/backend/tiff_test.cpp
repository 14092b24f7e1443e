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
