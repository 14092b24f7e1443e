/*
 * Checks the precision bounds once, at construction, then compares the sample width of each image
 * with them. An image inside the range, or one of integers, is handed back as it is; another gets
 * a new Image around a mapped conversion of its data.
 */
#include "quarl/core/image/modifier/fp_precision_modifier.hpp"

#include <memory>
#include <string>

#include "quarl/core/errors.hpp"

namespace quarl {

namespace {

// Anything but 16 gives float32, so callers pass only bits that `check_precision` has let through.
SampleType float_type_of_bits(int bits) {
  return bits == 16 ? SampleType::float16 : SampleType::float32;
}

void check_precision(std::optional<int> bits) {
  if (bits && *bits != 16 && *bits != 32) {
    throw ValueError("Unsupported precision: " + std::to_string(*bits) + " (expected 16 or 32)");
  }
}

AnyImage converted_image(const AnyImage& image, SampleType type) {
  return std::make_shared<Image>(
      image->data().map([type](const PixelArray& samples) { return samples.converted(type); }),
      type, image->channels());
}

}  // namespace

FPPrecisionModifier::FPPrecisionModifier(std::optional<int> min, std::optional<int> max)
    : min_(min), max_(max) {
  check_precision(min_);
  check_precision(max_);
  if (min_ && max_ && *min_ > *max_) {
    throw ValueError("Unordered precisions: min = " + std::to_string(*min_) +
                     " <= max = " + std::to_string(*max_));
  }
}

AnyImage FPPrecisionModifier::operator()(const AnyImage& image) const {
  if (!is_floating_point(image->data_type())) return image;
  // A float64 image has 64 bits: max = 32 narrows it, while min = 32 alone leaves it untouched.
  const int bits = static_cast<int>(sample_size(image->data_type()) * 8);
  // The minimum is tested first: with both bounds set it decides alone.
  if (min_ && bits < *min_) return converted_image(image, float_type_of_bits(*min_));
  if (max_ && bits > *max_) return converted_image(image, float_type_of_bits(*max_));
  return image;
}

}  // namespace quarl
