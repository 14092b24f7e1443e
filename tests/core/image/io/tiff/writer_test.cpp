// Our TIFF writer against the writer it replaced, FreeImage's TIFF plugin with its default
// compression: the same bytes for every layout quarl writes to TIFF, and files that read back.
#include "quarl/core/image/io/tiff/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/image/io/encoder_content.hpp"
#include "core/image/io/support.hpp"
#include "quarl/core/image/io/backend/freeimage.hpp"
#include "quarl/core/image/io/image_io.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using encoder_test::Case;
using encoder_test::Content;
using encoder_test::file_bytes;
using encoder_test::same_bytes;

struct Layout {
  SampleType type;
  std::size_t channels;
};

// Strips of one row and of many; the dictionary filling within a strip, and the compression
// ratio slipping within a strip (rows longer than libtiff's 10000-byte check interval).
constexpr Case kCases[] = {
    {Content::solid, 1, 1},      {Content::gradient, 1, 3},           {Content::noise, 5, 7},
    {Content::gradient, 33, 17}, {Content::dxt_like, 64, 64},         {Content::runs, 40, 257},
    {Content::noise, 200, 300},  {Content::flat_then_noise, 3, 6000},
};

class TiffWriter : public ::testing::TestWithParam<Layout> {
 protected:
  static void SetUpTestSuite() { ImageIO::initialize(std::vector<std::string>{"tiff"}); }
};

TEST_P(TiffWriter, WritesTheBytesOfFreeImagesDefaultTiff) {
  const auto [type, channels] = GetParam();
  io_test::ScratchDirectory directory;
  const fs::path expected_path = directory / "freeimage.tiff";
  const fs::path path = directory / "rock.tiff";
  // FreeImage with no save flags is TIFF_DEFAULT: the writer that quarl used before.
  const FreeImageBackend reference("tiff", FIF_TIFF);
  ImageIOWriteOptions defaults;
  defaults.overwrite = true;
  const ImageIO io("tiff", defaults);
  for (const Case& each : kCases) {
    SCOPED_TRACE(encoder_test::name_of(each));
    const AnyImage image = encoder_test::image_of(encoder_test::make_samples(each, type, channels));
    reference.write({expected_path, expected_path}, ImageSpan({&image, 1}), ImageIOWriteOptions());
    const std::vector<std::uint8_t> expected = file_bytes(expected_path);
    EXPECT_TRUE(same_bytes(expected, tiff::encode(image->data()()).bytes()));
    // The benchmarks time libtiff's compression of the same strips against ours.
    EXPECT_TRUE(same_bytes(expected,
                           tiff::encode(image->data()(), tiff::StripCompressor::libtiff).bytes()));
    ASSERT_TRUE(io.write_file(path, {&image, 1}));
    EXPECT_TRUE(same_bytes(expected, file_bytes(path)));
    EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  }
}

std::string layout_name(const ::testing::TestParamInfo<Layout>& info) {
  return std::string(to_string(info.param.type)) + "_" + std::to_string(info.param.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffWriter,
    ::testing::Values(Layout{SampleType::uint8, 1}, Layout{SampleType::uint8, 3},
                      Layout{SampleType::uint8, 4}, Layout{SampleType::uint16, 1},
                      Layout{SampleType::uint16, 3}, Layout{SampleType::uint16, 4},
                      Layout{SampleType::float32, 1}, Layout{SampleType::float32, 3},
                      Layout{SampleType::float32, 4}),
    layout_name);

}  // namespace
}  // namespace quarl
