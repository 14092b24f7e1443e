/*
 * Exercises HdrToLdrModifier, which turns floating-point images into 8-bit ones: grey and colour
 * samples follow the sRGB curve, alpha is scaled linearly, and NaN ends as zero. The tests build a
 * deferred one-row image, apply the modifier and force the result through ldr_values, which also
 * checks the sample type. Integer images must come back as the same object without being decoded.
 * The last test follows the deferral itself, so there the order of the checks matters.
 */
#include "quarl/core/image/modifier/hdr_to_ldr_modifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quarl {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// values holds whole pixels, channel after channel, so its length must be a multiple of the
// channel count: four values with la make two pixels, with rgba one. A remainder would be cut from
// the width while the loop still copies every value.
template <class S>
AnyImage one_row_image(ImageChannels channels, const std::vector<double>& values) {
  const std::size_t count = channel_count(channels);
  PixelArray samples(sample_type_of<S>(), 1, values.size() / count, count);
  auto target = samples.template samples<S>();
  for (std::size_t i = 0; i < values.size(); ++i) target[i] = static_cast<S>(values[i]);
  auto shared = std::make_shared<PixelArray>(std::move(samples));
  // The raw bytes are arbitrary and unrelated to the samples; the pixels come from the deferred
  // clone, not from decoding them.
  return std::make_shared<ImageWithRawData>(
      std::make_shared<const Bytes>(Bytes{1, 2, 3}),
      Deferred<PixelArray>([shared] { return shared->clone(); }), sample_type_of<S>(), channels);
}

// Calling data()() forces the conversion. The samples are widened to int so they compare directly
// with the int lists in the tests.
std::vector<int> ldr_values(const AnyImage& image) {
  EXPECT_EQ(image->data_type(), SampleType::uint8);
  const PixelArray& samples = image->data()();
  std::vector<int> values;
  for (std::uint8_t value : samples.samples<std::uint8_t>()) values.push_back(value);
  return values;
}

struct CurveCase {
  double linear;
  int expected;
};

class HdrToLdrColourValue : public ::testing::TestWithParam<CurveCase> {};

// Colour and luminance samples go through the sRGB curve; out-of-range values are clipped.
TEST_P(HdrToLdrColourValue, GreyAndColourChannelsFollowTheCurve) {
  const auto [linear, expected] = GetParam();
  const HdrToLdrModifier modifier;
  EXPECT_EQ(
      ldr_values(modifier(one_row_image<float>(ImageChannels::rgb, {linear, linear, linear}))),
      (std::vector<int>{expected, expected, expected}));
  EXPECT_EQ(ldr_values(modifier(one_row_image<float>(ImageChannels::l, {linear}))),
            std::vector<int>{expected});
}

// For 0.5 the curve gives 1.055 x 0.5^(1/2.4) - 0.055, about 0.7354, and times 255 about 187.5,
// rounded up to 188. The value 0.002 lies on the straight part near black: 12.92 x 0.002 x 255 is
// about 6.6, hence 7. Infinities clip like other values outside 0 to 1.
INSTANTIATE_TEST_SUITE_P(Values, HdrToLdrColourValue,
                         ::testing::Values(CurveCase{1.0, 255}, CurveCase{0.5, 188},
                                           CurveCase{0.18, 118}, CurveCase{0.01, 25},
                                           CurveCase{0.002, 7}, CurveCase{0.0, 0},
                                           CurveCase{-0.5, 0}, CurveCase{2.0, 255},
                                           CurveCase{kInf, 255}, CurveCase{-kInf, 0}));

// Linear alpha 0.5 gives 127.5, exactly halfway, and goes to the even 128, while the same 0.5 in a
// colour channel gives 188. Alpha 0.25 gives 63.75 and so 64.
TEST(HdrToLdrModifier, AlphaStaysLinearAndHalfwayRoundsToEven) {
  const HdrToLdrModifier modifier;
  EXPECT_EQ(ldr_values(modifier(one_row_image<float>(ImageChannels::rgba, {0.5, 0.5, 0.5, 0.5}))),
            (std::vector<int>{188, 188, 188, 128}));
  EXPECT_EQ(ldr_values(modifier(one_row_image<half>(ImageChannels::la, {0.5, 0.5}))),
            (std::vector<int>{188, 128}));
  EXPECT_EQ(ldr_values(modifier(one_row_image<float>(ImageChannels::a, {0.25, 0.5, 1.5, -1.0}))),
            (std::vector<int>{64, 128, 255, 0}));
}

TEST(HdrToLdrModifier, HalfImagesGiveTheSameResultsAsSingleImages) {
  // Every finite half value, through the lookup table and through direct computation.
  std::vector<double> values;
  // Walking all 16-bit patterns covers both signs, zeros, subnormals and infinities; only NaNs are
  // left out. Each half fits exactly in a float and a double, so both images start from identical
  // values.
  for (std::uint32_t bits = 0; bits < 65536; ++bits) {
    half sample;
    sample.setBits(static_cast<std::uint16_t>(bits));
    if (!sample.isNan()) values.push_back(static_cast<float>(sample));
  }
  const HdrToLdrModifier modifier;
  // Luminance takes the curve and alpha the linear scale, so both conversions are compared.
  for (ImageChannels channels : {ImageChannels::l, ImageChannels::a}) {
    EXPECT_EQ(ldr_values(modifier(one_row_image<half>(channels, values))),
              ldr_values(modifier(one_row_image<float>(channels, values))));
  }
}

TEST(HdrToLdrModifier, NanBecomesZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const HdrToLdrModifier modifier;
  EXPECT_EQ(ldr_values(modifier(one_row_image<float>(ImageChannels::la, {nan, nan}))),
            (std::vector<int>{0, 0}));
  // The middle sample shows that a NaN affects only itself: its neighbour in the same pixel still
  // reaches 255.
  EXPECT_EQ(ldr_values(modifier(one_row_image<half>(ImageChannels::rgb, {nan, 1.0, nan}))),
            (std::vector<int>{0, 255, 0}));
}

TEST(HdrToLdrModifier, LdrImagesPassAsTheSameObject) {
  const HdrToLdrModifier modifier;
  for (const AnyImage& image : {one_row_image<std::uint8_t>(ImageChannels::a, {3}),
                                one_row_image<std::uint16_t>(ImageChannels::rgb, {1, 2, 3})}) {
    EXPECT_EQ(modifier(image), image);
    // The modifier must decide from the declared sample type alone, since asking for the pixels
    // would have evaluated the source.
    EXPECT_FALSE(image->data().evaluated());
  }
}

TEST(HdrToLdrModifier, ResultIsDeferredPlainImageWithTheSameChannels) {
  const AnyImage source = one_row_image<float>(ImageChannels::la, {0.5, 0.5});
  const AnyImage result = HdrToLdrModifier()(source);
  EXPECT_EQ(result->channels(), ImageChannels::la);
  EXPECT_EQ(dynamic_cast<const ImageWithRawData*>(result.get()), nullptr);
  // This must be checked before the result is evaluated: applying the modifier may not touch the
  // source's pixels, and the next line, by forcing the result, evaluates the source as well.
  EXPECT_FALSE(source->data().evaluated());
  EXPECT_EQ(result->data()().height(), 1u);
  EXPECT_TRUE(source->data().evaluated());
  // The source's cached pixels are untouched by the conversion.
  EXPECT_EQ(source->data()().samples<float>()[0], 0.5f);
}

}  // namespace
}  // namespace quarl
