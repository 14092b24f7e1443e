// TGA output, checked with our readback and with Pillow.
#include <gtest/gtest.h>

#include "core/image/io/support.hpp"
#include "quarl/core/image/io/image_io.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using io_test::holds_samples;
using io_test::pattern_image;
using io_test::read_independently;
using io_test::ScratchDirectory;
using io_test::stored_layout;

// A TGA run-length packet covers at most 128 pixels, so a flat row of 300 must be split, for
// example into 128, 128 and 44.
TEST(TgaOutput, RunsOfEqualPixelsRoundTrip) {
  ImageIO::initialize(std::vector<std::string>{"tga"});
  ScratchDirectory directory;
  const fs::path path = directory / "flat.tga";
  const AnyImage image = std::make_shared<Image>(Deferred<PixelArray>([] {
                                                   PixelArray samples(SampleType::uint8, 3, 300, 4);
                                                   auto bytes = samples.samples<std::uint8_t>();
                                                   for (std::size_t i = 0; i < bytes.size(); ++i) {
                                                     // The first 2000 bytes make 500 equal pixels: row 0
                                                     // and the first 200 pixels of row 1, so a run ends
                                                     // inside a row. After that neighbouring pixels
                                                     // differ, since four bytes move i % 3 on by one:
                                                     // pixel 500 is 2, 0, 1, 2 and pixel 501 is 0, 1, 2,
                                                     // 0.
                                                     bytes[i] = i < 2000 ? 7 : i % 3;
                                                   }
                                                   return samples;
                                                 }),
                                                 SampleType::uint8, ImageChannels::rgba);
  const ImageIO io("targa");
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  const auto stored = read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
}

}  // namespace
}  // namespace quarl
