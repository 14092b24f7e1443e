/*
 * Holds the samples of an image in one block of bytes, pixel after pixel with the channels of each
 * side by side. The constructor sizes the block from type and dimensions, and the copying
 * operations build a fresh array and fill it, leaving their source unchanged. Work that depends on
 * the sample type goes through `visit_sample_type`, which passes a tag whose type selects the
 * typed view.
 */
#include "quarl/core/image/pixel_array.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "quarl/core/errors.hpp"

namespace quarl {

std::size_t sample_size(SampleType type) noexcept {
  switch (type) {
    case SampleType::uint8:
      return 1;
    case SampleType::uint16:
      return 2;
    case SampleType::float16:
      return 2;
    case SampleType::float32:
      return 4;
    case SampleType::float64:
      return 8;
  }
  // Reached only by a value outside the enumeration, which counts as float64 here, in `to_string`
  // and in `is_floating_point`.
  return 8;
}

std::string_view to_string(SampleType type) noexcept {
  switch (type) {
    case SampleType::uint8:
      return "uint8";
    case SampleType::uint16:
      return "uint16";
    case SampleType::float16:
      return "float16";
    case SampleType::float32:
      return "float32";
    case SampleType::float64:
      return "float64";
  }
  return "float64";
}

bool is_floating_point(SampleType type) noexcept {
  return type != SampleType::uint8 && type != SampleType::uint16;
}

namespace {

std::size_t checked_byte_size(SampleType type, std::size_t height, std::size_t width,
                              std::size_t channels) {
  std::size_t total = sample_size(type);
  for (std::size_t factor : {height, width, channels}) {
    // Dividing the limit tests the product before it can wrap. A zero factor skips the division
    // and makes the total zero, so later factors pass; two huge factors ahead of it still throw.
    if (factor != 0 && total > std::numeric_limits<std::size_t>::max() / factor) {
      throw ValueError("Pixel array too large: " + std::to_string(height) + " x " +
                       std::to_string(width) + " x " + std::to_string(channels));
    }
    total *= factor;
  }
  return total;
}

}  // namespace

// The storage is left uninitialised, so whoever creates an array must write every sample before
// reading it.
PixelArray::PixelArray(SampleType type, std::size_t height, std::size_t width, std::size_t channels)
    : type_(type),
      height_(height),
      width_(width),
      channels_(channels),
      storage_(std::make_unique_for_overwrite<std::byte[]>(
          checked_byte_size(type, height, width, channels))) {}

PixelArray PixelArray::clone() const {
  PixelArray copy(type_, height_, width_, channels_);
  if (byte_size() != 0) std::memcpy(copy.bytes(), bytes(), byte_size());
  return copy;
}

void PixelArray::check_type(SampleType requested) const {
  if (requested != type_) {
    throw RuntimeError("Pixel array holds " + std::string(to_string(type_)) + " samples, not " +
                       std::string(to_string(requested)));
  }
}

PixelArray PixelArray::select_channels(std::size_t first, std::size_t count) const {
  if (first + count > channels_) throw ValueError("Channel selection out of range");
  PixelArray result(type_, height_, width_, count);
  const std::size_t size = sample_size(type_);
  const std::size_t pixels = height_ * width_;
  // Selecting channel 3 of a four-channel uint16 array starts at byte 6; the source then moves 8
  // bytes per pixel and the target 2.
  const std::byte* source = bytes() + first * size;
  std::byte* target = result.bytes();
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(target, source, count * size);
    source += channels_ * size;
    target += count * size;
  }
  return result;
}

// Values are converted without rescaling: a uint8 255 becomes 255.0, not 1.0. Asking for the type
// already held still produces a new array.
PixelArray PixelArray::converted(SampleType type) const {
  PixelArray result(type, height_, width_, channels_);
  visit_sample_type(type_, [&](auto source_tag) {
    using Source = decltype(source_tag);
    visit_sample_type(type, [&](auto target_tag) {
      using Target = decltype(target_tag);
      const auto source = samples<Source>();
      auto target = result.samples<Target>();
      for (std::size_t i = 0; i < source.size(); ++i) {
        if constexpr (std::is_same_v<Target, half>) {
          // Half is built from a float, so a float64 sample is rounded twice. Its largest finite
          // value is 65504, so a uint16 65535 becomes infinity.
          target[i] = half(static_cast<float>(source[i]));
        } else if constexpr (std::is_same_v<Source, half>) {
          target[i] = static_cast<Target>(static_cast<float>(source[i]));
        } else {
          target[i] = static_cast<Target>(source[i]);
        }
      }
    });
  });
  return result;
}

bool samples_equal(const PixelArray& a, const PixelArray& b) {
  if (a.type() != b.type() || a.height() != b.height() || a.width() != b.width() ||
      a.channels() != b.channels()) {
    return false;
  }
  return visit_sample_type(a.type(), [&](auto tag) {
    using S = decltype(tag);
    const auto left = a.samples<S>();
    const auto right = b.samples<S>();
    if constexpr (std::is_integral_v<S>) {
      // Equal integers have equal bytes, so one comparison of the whole block decides.
      return std::memcmp(left.data(), right.data(), a.byte_size()) == 0;
    } else {
      for (std::size_t i = 0; i < left.size(); ++i) {
        // Widening to double is exact for the floating-point types, so no difference is lost
        // before the comparison.
        const double x = static_cast<double>(left[i]);
        const double y = static_cast<double>(right[i]);
        // Bytes would be too strict here: 0.0 and -0.0 count as equal, and so do two NaNs whatever
        // their bit patterns.
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
      }
      return true;
    }
  });
}

}  // namespace quarl
