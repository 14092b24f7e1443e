/*
 * Maps HDR samples to 8 bits, channel by channel, once the pixels of the new image are requested.
 * `to_ldr` checks the channel count, picks the channels that take the sRGB curve and dispatches on
 * the sample type. Half samples are then looked up in tables built on first use, and other types
 * are computed one by one. Both ways end in `convert_sample`, so they round and clip alike.
 */
#include "quarl/core/image/modifier/hdr_to_ldr_modifier.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "quarl/core/errors.hpp"

namespace quarl {

namespace {

using ColourChannels = std::array<bool, 4>;

ColourChannels colour_channels(ImageChannels channels);
PixelArray to_ldr(const PixelArray& source, ImageChannels channels);

}  // namespace

AnyImage HdrToLdrModifier::operator()(const AnyImage& image) const {
  if (Image::is_ldr(*image)) return image;
  const ImageChannels channels = image->channels();
  // The lambda captures `channels` by value and nothing of the modifier, so it can run after this
  // call has returned.
  return std::make_shared<Image>(image->data().map([channels](const PixelArray& samples) {
    return to_ldr(samples, channels);
  }),
                                 SampleType::uint8, channels);
}

namespace {

// The channels that go through the sRGB curve; alpha stays linear.
ColourChannels colour_channels(ImageChannels channels) {
  switch (channels) {
    case ImageChannels::rgb:
    case ImageChannels::rgba:
      return {true, true, true, false};
    case ImageChannels::l:
    case ImageChannels::la:
      return {true, false, false, false};
    case ImageChannels::a:
      break;
  }
  return {false, false, false, false};
}

// The sRGB encoding function. Every value at or below the threshold, negative ones included,
// takes the linear branch.
double eotf_inverse_sRGB(double linear) {
  if (linear <= 0.0031308) return 12.92 * linear;
  return 1.055 * std::pow(linear, 0.4166666666666667) - 0.055;
}

// Scales to 0..255, rounds half to even (the default rounding mode) and clips. Comparisons with
// NaN are false, so NaN falls through to 0.
std::uint8_t quantize(double value) {
  // A linear 0.5 gives 127.5 and rounds to 128. Through the sRGB curve 0.5 first becomes about
  // 0.7354, which gives 187.5 and a little more, so 188.
  const double rounded = std::nearbyint(value * 255.0);
  // The upper bound is tested before the cast, because converting a double that does not fit the
  // integer type is undefined. Positive infinity ends here as 255.
  if (rounded >= 255.0) return 255;
  if (rounded > 0.0) return static_cast<std::uint8_t>(rounded);
  return 0;
}

std::uint8_t convert_sample(double value, bool colour) {
  return quantize(colour ? eotf_inverse_sRGB(value) : value);
}

// Half floats have only 65536 values, so their results are looked up rather than computed.
struct HalfTables {
  // Both tables are indexed by the bit pattern of the half, not by its numeric value.
  std::array<std::uint8_t, 65536> linear;
  std::array<std::uint8_t, 65536> colour;
};

const HalfTables& half_tables() {
  // Initialisation of a local static runs once even when several threads arrive together;
  // afterwards the tables are only read, so they need no lock. They take 128 KiB, held on the
  // heap.
  static const auto tables = [] {
    auto built = std::make_unique<HalfTables>();
    for (std::uint32_t bits = 0; bits < 65536; ++bits) {
      half sample;
      sample.setBits(static_cast<std::uint16_t>(bits));
      const double value = static_cast<float>(sample);
      built->linear[bits] = convert_sample(value, false);
      built->colour[bits] = convert_sample(value, true);
    }
    return built;
  }();
  return *tables;
}

template <class S>
void convert_samples(std::span<const S> source, std::span<std::uint8_t> target,
                     std::size_t channel_count, const ColourChannels& colour) {
  // Without channels there are no pixels to walk, and the division by zero is avoided.
  const std::size_t pixels = channel_count == 0 ? 0 : source.size() / channel_count;
  if constexpr (std::is_same_v<S, half>) {
    const HalfTables& tables = half_tables();
    // Choosing the table per channel up front leaves one lookup per sample in the loop. This array
    // and `colour` have four entries, so `channel_count` must not exceed four.
    std::array<const std::uint8_t*, 4> table_of{};
    for (std::size_t c = 0; c < channel_count; ++c) {
      table_of[c] = colour[c] ? tables.colour.data() : tables.linear.data();
    }
    for (std::size_t p = 0, i = 0; p < pixels; ++p) {
      for (std::size_t c = 0; c < channel_count; ++c, ++i)
        target[i] = table_of[c][source[i].bits()];
    }
  } else {
    for (std::size_t p = 0, i = 0; p < pixels; ++p) {
      for (std::size_t c = 0; c < channel_count; ++c, ++i) {
        target[i] = convert_sample(static_cast<double>(source[i]), colour[c]);
      }
    }
  }
}

PixelArray to_ldr(const PixelArray& source, ImageChannels channels) {
  // The curve is chosen by position in the declared layout, so a different count could send alpha
  // through it or leave a colour linear. The error appears when the pixels are computed, not when
  // the modifier is applied.
  if (source.channels() != channel_count(channels)) {
    throw ValueError("Image declared as " + std::string(to_string(channels)) + " holds " +
                     std::to_string(source.channels()) + " channels");
  }
  PixelArray result(SampleType::uint8, source.height(), source.width(), source.channels());
  const ColourChannels colour = colour_channels(channels);
  visit_sample_type(source.type(), [&](auto tag) {
    using S = decltype(tag);
    convert_samples<S>(source.samples<S>(), result.samples<std::uint8_t>(), source.channels(),
                       colour);
  });
  return result;
}

}  // namespace

}  // namespace quarl
