/*
 * Exercises FPPrecisionModifier, which brings floating-point images within a minimum and a maximum
 * number of bits per sample. Each behaviour test builds a one-row grey image, runs it through a
 * modifier and checks either the converted samples or that the very same object came back. The two
 * bounds are optional constructor arguments, minimum first, and a bad pair is refused there,
 * before there is an image to convert.
 */
#include "quarl/core/image/modifier/fp_precision_modifier.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// The samples are cast to S up front, so a half image holds already rounded values. The deferred
// loader owns them through the captured pointer and hands out a clone, which leaves the originals
// intact.
template <class S>
AnyImage grey_image(const std::vector<float>& values) {
  PixelArray samples(sample_type_of<S>(), 1, values.size(), 1);
  auto target = samples.template samples<S>();
  for (std::size_t i = 0; i < values.size(); ++i) target[i] = static_cast<S>(values[i]);
  auto shared = std::make_shared<PixelArray>(std::move(samples));
  return std::make_shared<ImageWithRawData>(
      std::make_shared<const Bytes>(), Deferred<PixelArray>([shared] { return shared->clone(); }),
      sample_type_of<S>(), ImageChannels::l);
}

TEST(FPPrecisionModifier, WideningHalfToSingleKeepsEveryValue) {
  const float inf = std::numeric_limits<float>::infinity();
  // The list covers signed zero, a value that half can only approximate, the largest finite half
  // (65504), a value near the smallest subnormal (2^-24, about 5.96e-8) and an infinity.
  const std::vector<float> values{0.0f, -0.0f, 1.0f / 3, 65504.0f, 6e-8f, -inf};
  const AnyImage source = grey_image<half>(values);
  const AnyImage result = FPPrecisionModifier(32, 32)(source);
  ASSERT_NE(result, source);
  EXPECT_EQ(result->data_type(), SampleType::float32);
  EXPECT_EQ(result->channels(), ImageChannels::l);
  // A null cast shows that the converted image no longer carries raw bytes.
  EXPECT_EQ(dynamic_cast<const ImageWithRawData*>(result.get()), nullptr);
  const auto widened = result->data()().samples<float>();
  const auto original = source->data()().samples<half>();
  // The expectation is the source's own half, not the float in values: 1/3 was already rounded
  // when the source was built, and widening must add no further change.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(widened[i], float(original[i]));
}

TEST(FPPrecisionModifier, NarrowingRoundsToNearestHalf) {
  // Between 1 and 2, halves are 1/1024 = 4/4096 apart. An excess of 1/4096 is a quarter of a step
  // and goes down to 1, 3/4096 is three quarters and goes up to 4/4096, and 70000 lies beyond
  // 65504 and becomes infinity.
  const AnyImage result = FPPrecisionModifier(
      std::nullopt, 16)(grey_image<float>({1.0f + 1.0f / 4096, 1.0f + 3.0f / 4096, 70000.0f}));
  EXPECT_EQ(result->data_type(), SampleType::float16);
  const auto narrowed = result->data()().samples<half>();
  EXPECT_EQ(float(narrowed[0]), 1.0f);                // tie, to even
  EXPECT_EQ(float(narrowed[1]), 1.0f + 4.0f / 4096);  // tie, to even (upwards)
  EXPECT_TRUE(narrowed[2].isInfinity());
}

TEST(FPPrecisionModifier, ImagesAlreadyInRangeAndIntegerImagesPassAsTheSameObject) {
  const FPPrecisionModifier force32(32, 32);
  const FPPrecisionModifier at_most16(std::nullopt, 16);
  const FPPrecisionModifier unbounded;
  const AnyImage single = grey_image<float>({1.0f});
  const AnyImage halves = grey_image<half>({1.0f});
  const AnyImage bytes = grey_image<std::uint8_t>({1.0f});
  const AnyImage words = grey_image<std::uint16_t>({1.0f});
  // Comparing the shared pointers tests identity, so an equal copy would fail here.
  EXPECT_EQ(force32(single), single);
  EXPECT_EQ(force32(bytes), bytes);
  EXPECT_EQ(force32(words), words);
  EXPECT_EQ(at_most16(halves), halves);
  EXPECT_EQ(at_most16(bytes), bytes);
  EXPECT_EQ(unbounded(single), single);
  EXPECT_EQ(unbounded(halves), halves);
  // With a minimum alone, a half image is still raised to 32 bits.
  EXPECT_EQ(FPPrecisionModifier(32, std::nullopt)(halves)->data_type(), SampleType::float32);
}

TEST(FPPrecisionModifier, BadPrecisionsFailAtConstruction) {
  try {
    FPPrecisionModifier(32, 16);
    // FAIL records the failure and returns without throwing, so the handler below cannot swallow
    // it.
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Unordered precisions: min = 32 <= max = 16");
  }
  EXPECT_NO_THROW(FPPrecisionModifier(16, 32));
  // An unsupported width is refused even when the other bound is absent.
  EXPECT_THROW(FPPrecisionModifier(24, std::nullopt), ValueError);
  EXPECT_THROW(FPPrecisionModifier(std::nullopt, 64), ValueError);
}

}  // namespace
}  // namespace quarl
