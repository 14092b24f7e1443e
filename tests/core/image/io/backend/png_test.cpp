// PNG and animated PNG output, checked with our readback and with Pillow (16-bit samples, which
// Pillow narrows, with a PNG decoder of the test suite). Skipped while the codec is not built in.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/image/io/support.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/image/io/png/codec.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using io_test::holds_samples;
using io_test::message_of;
using io_test::pattern_image;
using io_test::read_independently;
using io_test::ScratchDirectory;
using io_test::stored_layout;

// Probes the codec by opening a path that is not expected to exist. NotImplementedError means that
// there is no codec; any other exception, such as a failure to open the file, comes from a working
// codec and counts as available. The specific handler has to come before the catch-all for this to
// work.
bool png_codec_available() {
  try {
    png::Reader reader("/nonexistent/quarl.png");
  } catch (const NotImplementedError&) {
    return false;
  } catch (...) {
  }
  return true;
}

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip during SetUp keeps the test body from running, so the tests below can take the codec
    // for granted.
    if (!png_codec_available()) GTEST_SKIP() << "the PNG codec is not built in";
  }
};

TEST_F(PngTest, NoCompressionStoresTheSamplesUncompressed) {
  ScratchDirectory directory;
  const AnyImage flat =
      std::make_shared<Image>(Deferred<PixelArray>([] {
                                // Equal samples compress to almost nothing, so the file size alone
                                // tells whether compression took place.
                                PixelArray samples(SampleType::uint8, 64, 64, 4);
                                std::fill_n(samples.bytes(), samples.byte_size(), std::byte{0});
                                return samples;
                              }),
                              SampleType::uint8, ImageChannels::rgba);
  for (const char* format : {"png", "apng"}) {
    ImageIOWriteOptions off;
    off.compress = false;
    ASSERT_TRUE(ImageIO(format).write_file(directory / "on.png", {&flat, 1}));
    ASSERT_TRUE(ImageIO(format, off).write_file(directory / "off.png", {&flat, 1}));
    // The raw samples take 64 * 64 * 4 = 16384 bytes. A file under 2000 bytes must have been
    // compressed, and one above 16384 holds all samples plus the format's own overhead.
    EXPECT_LT(fs::file_size(directory / "on.png"), 2000u) << format;
    EXPECT_GT(fs::file_size(directory / "off.png"), 64u * 64 * 4) << format;
  }
}

// The frame delay is 1 / fps seconds; 0 sets none; rates beyond 16 bits get the shortest delay.
// Several images in "png" make the same animation as in "apng".
TEST_F(PngTest, AnimationFramesCarryTheFrameRate) {
  ScratchDirectory directory;
  // The last argument varies the pattern, so that a repeated or misplaced frame does not pass for
  // the right one.
  const std::vector<AnyImage> frames{pattern_image(SampleType::uint8, ImageChannels::rgb, 4, 6, 0),
                                     pattern_image(SampleType::uint8, ImageChannels::rgb, 4, 6, 1),
                                     pattern_image(SampleType::uint8, ImageChannels::rgb, 4, 6, 2)};
  // Each row gives the format, the rate and the expected delay in milliseconds. At 3 frames per
  // second that is 1000 / 3, about 333.33. A rate of 70000 exceeds 65535, the largest 16-bit
  // value, so 1000 / 65535, about 0.015, is expected instead.
  for (const auto& [format, fps, duration_ms] :
       {std::tuple<const char*, std::int64_t, double>{"apng", 5, 200.0},
        {"apng", 3, 1000.0 / 3},
        {"apng", 0, 0.0},
        {"apng", 70000, 1000.0 / 65535},
        {"png", 5, 200.0},
        {"png", 3, 1000.0 / 3}}) {
    // The loop runs one check for several rows, so the trace names the row in a failure message.
    SCOPED_TRACE(std::string(format) + " " + std::to_string(fps));
    ImageIOWriteOptions defaults;
    defaults.fps = fps;
    const ImageIO io(format, defaults);
    const fs::path path = directory / "anim.apng";
    ASSERT_TRUE(io.write_file(path, frames));
    EXPECT_TRUE(io.readback_file(path, frames));
    const auto stored = read_independently(path);
    ASSERT_EQ(stored.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(holds_samples(stored[i], stored_layout(*frames[i])));
      // The reader reports its facts as text, so the delay is parsed first and compared with a
      // small tolerance for rounding.
      EXPECT_NEAR(std::stod(stored[i].info.at("duration")), duration_ms, 1e-6);
    }
  }
}

TEST_F(PngTest, AnimationReadbackComparesFrameByFrame) {
  ScratchDirectory directory;
  const fs::path path = directory / "anim.apng";
  const AnyImage first = pattern_image(SampleType::uint16, ImageChannels::l, 4, 6, 0);
  const AnyImage second = pattern_image(SampleType::uint16, ImageChannels::l, 4, 6, 1);
  const ImageIO io("apng");
  ASSERT_TRUE(io.write_file(path, std::vector<AnyImage>{first, second}));
  // Messages start with the path in its quoted form, so the expected text is built with path_repr
  // and not from the path itself.
  const std::string prefix = path_repr(path) + ": ";
  // The file holds two frames. Comparing it with three and then with one must fail on the count,
  // before the samples matter.
  EXPECT_EQ(message_of<ValueError>([&] {
              io.readback_file(path, std::vector<AnyImage>{first, second, first});
            }),
            prefix + "Number of frames differs from what is in the file");
  EXPECT_EQ(message_of<ValueError>([&] {
              io.readback_file(path, {&first, 1});
            }),
            prefix + "Number of frames differs from what is in the file");
  // The count is right but the order is swapped, so only a comparison of each frame with its own
  // counterpart notices.
  EXPECT_EQ(message_of<ValueError>([&] {
              io.readback_file(path, std::vector<AnyImage>{second, first});
            }),
            prefix + "Data differs from what is in the file");
}

TEST_F(PngTest, SingleApngImageIsOneFrame) {
  ScratchDirectory directory;
  const fs::path path = directory / "one.apng";
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::la);
  const ImageIO io("apng");
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  // Asking for the animated format must not add a frame: the reader finds the one image once.
  EXPECT_EQ(read_independently(path).size(), 1u);
}

TEST_F(PngTest, SeveralImagesInPngMakeAnAnimation) {
  ScratchDirectory directory;
  // The upper-case extension and the upper-case format name below must work like their lower-case
  // forms.
  const fs::path path = directory / "rock.PNG";
  const std::vector<AnyImage> frames{pattern_image(SampleType::uint8, ImageChannels::a, 3, 3, 0),
                                     pattern_image(SampleType::uint8, ImageChannels::a, 3, 3, 1)};
  const ImageIO io("PNG");
  ASSERT_TRUE(io.write_file(path, frames));
  EXPECT_TRUE(io.readback_file(path, frames));
  EXPECT_EQ(read_independently(path).size(), 2u);
}

TEST_F(PngTest, NegativeFrameRateFailsThatFileBeforeDecoding) {
  ScratchDirectory directory;
  ImageIOWriteOptions defaults;
  defaults.fps = -2;
  // pattern_image counts its decodings here. A count still at 0 after the failure shows that the
  // frame rate was checked before the pixels were asked for.
  int evaluations = 0;
  const AnyImage image =
      pattern_image(SampleType::uint8, ImageChannels::rgb, 2, 2, 0, &evaluations);
  EXPECT_EQ(message_of<ValueError>([&] {
              ImageIO("apng", defaults).write_file(directory / "anim.apng", {&image, 1});
            }),
            "Frame rate must not be negative: -2");
  EXPECT_EQ(evaluations, 0);
  // A refused write must leave nothing behind in the directory, not even an empty file.
  EXPECT_TRUE(directory.entries().empty());
  // A PNG of one image is no animation: the frame rate does not matter to it.
  EXPECT_NO_THROW(ImageIO("png", defaults).write_file(directory / "still.png", {&image, 1}));
}

}  // namespace
}  // namespace quarl
