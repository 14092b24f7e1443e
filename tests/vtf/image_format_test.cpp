/*
 * Checks the size arithmetic and the naming of VTF image formats, including format numbers that
 * are not in the table.
 */
#include "quarl/vtf/image_format.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

struct SizeCase {
  VtfImageFormat format;
  std::uint64_t width;
  std::uint64_t height;
  std::uint64_t bytes;
  friend void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << name(c.format) << " " << c.width << "x" << c.height;
  }
};

class VtfImageFormatSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Compressed formats store 4 x 4 blocks and round both sides up: dxt5 at 5 x 3 takes 2 x 1 blocks
// of 16 bytes, 32 in all. Other formats store bare pixels, so bgr888 at 5 x 3 takes 45.
TEST_P(VtfImageFormatSizeTest, StoredLengthCoversWholeBlocks) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(image_byte_length(c.format, c.width, c.height), c.bytes)
      << name(c.format) << " " << c.width << "x" << c.height;
}

// The last row is 65535 * 65535 * 4 = 17179344900, which does not fit in 32 bits, so the
// calculation must be done in 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, VtfImageFormatSizeTest,
    ::testing::Values(
        SizeCase{VtfImageFormat::dxt1, 1, 1, 8}, SizeCase{VtfImageFormat::dxt3, 1, 1, 16},
        SizeCase{VtfImageFormat::dxt5, 2, 2, 16}, SizeCase{VtfImageFormat::dxt1, 6, 6, 32},
        SizeCase{VtfImageFormat::dxt5, 6, 6, 64}, SizeCase{VtfImageFormat::dxt5, 5, 3, 32},
        SizeCase{VtfImageFormat::dxt1_onebitalpha, 9, 4, 24},
        SizeCase{VtfImageFormat::rgba16161616f, 1, 1, 8},
        SizeCase{VtfImageFormat::bgr888, 5, 3, 45}, SizeCase{VtfImageFormat::rgb888, 3, 3, 27},
        SizeCase{VtfImageFormat::bgra8888, 8, 8, 256},
        SizeCase{VtfImageFormat::uvlx8888, 65535, 65535, 17179344900}));

TEST(VtfImageFormat, NumbersOutsideTheTableHaveNoSize) {
  EXPECT_EQ(name(VtfImageFormat::none), "none");
  EXPECT_EQ(name(static_cast<VtfImageFormat>(0xFFFFFFFF)), "none");
  // none is a known member and 27 is not, but neither has a size, so asking for a byte length
  // throws instead of returning 0.
  for (const auto format : {static_cast<VtfImageFormat>(27), VtfImageFormat::none}) {
    EXPECT_FALSE(bits_per_pixel(format).has_value());
    EXPECT_FALSE(is_compressed(format));
    EXPECT_THROW(image_byte_length(format, 1, 1), ValueError);
  }
  EXPECT_FALSE(is_member(static_cast<VtfImageFormat>(27)));
  EXPECT_EQ(name(static_cast<VtfImageFormat>(27)), "27");
}

}  // namespace
}  // namespace quarl
