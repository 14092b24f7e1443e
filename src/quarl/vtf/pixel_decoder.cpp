#include "quarl/vtf/pixel_decoder.hpp"

#include <array>
#include <cstdint>

#include "quarl/core/image/pixel_decoder/uncompressed.hpp"

namespace quarl {
namespace {

using u8 = std::uint8_t;

/// 3 stored bytes, red at R, green at G, blue at B, to R, G, B, A with the bluescreen rule
/// applied on the way: the key pixel (0, 0, 255) is blackened and made transparent.
template <std::size_t R, std::size_t G, std::size_t B>
struct DecodeBluescreenData {
  void operator()(const u8* source, PixelArray& pixels) const {
    const std::size_t count = pixels.height() * pixels.width();
    u8* __restrict target = pixels.samples<u8>().data();
    for (std::size_t p = 0; p < count; ++p) {
      const u8 red = source[3 * p + R];
      const u8 green = source[3 * p + G];
      const u8 blue = source[3 * p + B];
      const bool key = red == 0 && green == 0 && blue == 255;
      target[4 * p] = red;
      target[4 * p + 1] = green;
      target[4 * p + 2] = key ? 0 : blue;
      target[4 * p + 3] = key ? 0 : 255;
    }
  }
};

/// B, G, R, A bytes to r', g', b' floats. The quotients n / 255 and the multipliers
/// (n / 255) * factor are tabulated per byte value; the tables hold exactly the single-precision
/// values of the step-by-step arithmetic, so the result is the same, only cheaper.
struct DecodeCompressedHdr {
  float factor;

  void operator()(const u8* source, PixelArray& pixels) const {
    std::array<float, 256> unit;
    std::array<float, 256> multiplier;
    for (std::size_t n = 0; n < 256; ++n) {
      unit[n] = static_cast<float>(n) / 255.0f;
      multiplier[n] = unit[n] * factor;
    }
    const std::size_t count = pixels.height() * pixels.width();
    float* __restrict target = pixels.samples<float>().data();
    for (std::size_t p = 0; p < count; ++p) {
      const float m = multiplier[source[4 * p + 3]];
      target[3 * p] = unit[source[4 * p + 2]] * m;
      target[3 * p + 1] = unit[source[4 * p + 1]] * m;
      target[3 * p + 2] = unit[source[4 * p]] * m;
    }
  }
};

/// Little-endian unsigned 16-bit samples to floats, 4096 mapping to 1.0 (exact: a power of two).
struct DecodeFixedPointHdr {
  void operator()(const u8* source, PixelArray& pixels) const {
    const std::size_t count = pixels.size();
    float* __restrict target = pixels.samples<float>().data();
    for (std::size_t i = 0; i < count; ++i) {
      const auto word = static_cast<std::uint16_t>(source[2 * i] | source[2 * i + 1] << 8);
      target[i] = static_cast<float>(word) / 4096.0f;
    }
  }
};

constexpr PixelLayout kRgbBluescreen{"RGB 8-bit", 3, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kBgrBluescreen{"BGR 8-bit", 3, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kBgraHdr{"BGRA 8-bit", 4, SampleType::float32, ImageChannels::rgb};
constexpr PixelLayout kRgbaUint16Hdr{"RGBA 16-bit little-endian", 8, SampleType::float32,
                                     ImageChannels::rgba};

}  // namespace

AnyImageWithRawData decode_rgb_uint8_bluescreen(SharedBytes encoded_image, std::size_t width,
                                                std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbBluescreen,
                              DecodeBluescreenData<0, 1, 2>{});
}

AnyImageWithRawData decode_bgr_uint8_bluescreen(SharedBytes encoded_image, std::size_t width,
                                                std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgrBluescreen,
                              DecodeBluescreenData<2, 1, 0>{});
}

AnyImageWithRawData decode_bgra_uint8_hdr(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height,
                                          std::optional<double> overbright_factor) {
  const auto factor = static_cast<float>(overbright_factor.value_or(kDefaultOverbrightFactor));
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgraHdr,
                              DecodeCompressedHdr{factor});
}

AnyImageWithRawData decode_rgba_uint16_le_hdr(SharedBytes encoded_image, std::size_t width,
                                              std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbaUint16Hdr,
                              DecodeFixedPointHdr{});
}

}  // namespace quarl
