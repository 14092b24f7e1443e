// Our run-length TGA writer against the writer it replaced, FreeImage's Targa plugin with
// TARGA_SAVE_RLE: the same bytes for grey, RGB and RGBA, and files that read back.
#include "quarl/core/image/io/tga/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/image/io/encoder_content.hpp"
#include "core/image/io/support.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/freeimage.hpp"
#include "quarl/core/image/io/image_io.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using encoder_test::Case;
using encoder_test::Content;
using encoder_test::file_bytes;
using encoder_test::same_bytes;

// FreeImage's Targa plugin with run-length encoding.
class FreeImageRleTga : public FreeImageBackend {
 public:
  FreeImageRleTga() : FreeImageBackend("tga", FIF_TARGA) {}

 protected:
  int flags(const Image&, const ImageIOWriteOptions&) const override { return TARGA_SAVE_RLE; }
};

// Runs of every length around the 128 pixels of a packet, a run that a row ends, single pixels
// between runs, and rows of one pixel.
constexpr Case kCases[] = {
    {Content::solid, 1, 1},   {Content::solid, 2, 129},   {Content::solid, 3, 300},
    {Content::noise, 5, 7},   {Content::gradient, 9, 17}, {Content::dxt_like, 64, 64},
    {Content::runs, 40, 701}, {Content::noise, 300, 1},   {Content::flat_then_noise, 8, 1000},
};

class TgaRleWriter : public ::testing::TestWithParam<std::size_t> {
 protected:
  static void SetUpTestSuite() { ImageIO::initialize(std::vector<std::string>{"tga"}); }
};

TEST_P(TgaRleWriter, WritesTheBytesOfFreeImagesRunLengthTga) {
  const std::size_t channels = GetParam();
  io_test::ScratchDirectory directory;
  const fs::path expected_path = directory / "freeimage.tga";
  const fs::path path = directory / "rock.tga";
  const FreeImageRleTga reference;
  ImageIOWriteOptions defaults;
  defaults.overwrite = true;
  const ImageIO io("tga", defaults);
  for (const Case& each : kCases) {
    SCOPED_TRACE(encoder_test::name_of(each));
    const AnyImage image =
        encoder_test::image_of(encoder_test::make_samples(each, SampleType::uint8, channels));
    reference.write({expected_path, expected_path}, ImageSpan({&image, 1}), ImageIOWriteOptions());
    const std::vector<std::uint8_t> expected = file_bytes(expected_path);
    EXPECT_TRUE(same_bytes(expected, tga::encode_rle(image->data()()).bytes()));
    ASSERT_TRUE(io.write_file(path, {&image, 1}));
    EXPECT_TRUE(same_bytes(expected, file_bytes(path)));
    EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, TgaRleWriter, ::testing::Values(1, 3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "_channels"; });

// FreeImage would store the side in 16 bits, cut short, and write a file that no reader takes.
TEST(TgaRleWriterSizes, RefusesSidesLongerThanTheHeaderHolds) {
  const PixelArray wide(SampleType::uint8, 1, 65536, 1);
  EXPECT_EQ(io_test::message_of<ValueError>([&] { tga::encode_rle(wide); }),
            "TGA holds images of 1 to 65535 pixels a side, not 65536 x 1");
  EXPECT_NO_THROW(tga::encode_rle(PixelArray(SampleType::uint8, 1, 65535, 1)));
}

}  // namespace
}  // namespace quarl
