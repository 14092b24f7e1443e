// Pixel decoders of the encodings that only VTF uses: bluescreen transparency, the compressed HDR
// use of bgra8888 and the fixed-point HDR format rgba16161616. Like every pixel decoder they
// return at once; the pixels are decoded, in one pass, on first evaluation of the image's data.
#pragma once

#include <cstddef>
#include <optional>

#include "quarl/core/image/image.hpp"

namespace quarl {

/// R, G, B bytes to "rgba": the key colour (0, 0, 255) becomes (0, 0, 0, 0), every other pixel
/// gets alpha 255.
AnyImageWithRawData decode_rgb_uint8_bluescreen(SharedBytes encoded_image, std::size_t width,
                                                std::size_t height);
/// As decode_rgb_uint8_bluescreen, for pixels stored B, G, R.
AnyImageWithRawData decode_bgr_uint8_bluescreen(SharedBytes encoded_image, std::size_t width,
                                                std::size_t height);

/// The overbright factor of compressed HDR data when none is given.
inline constexpr double kDefaultOverbrightFactor = 16.0;

/// B, G, R, A bytes to 32-bit float "rgb": colour / 255 * (A / 255 * factor), every step in
/// single precision; the factor defaults to 16.
AnyImageWithRawData decode_bgra_uint8_hdr(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height,
                                          std::optional<double> overbright_factor);

/// Four little-endian unsigned 16-bit samples to 32-bit float "rgba", each divided by 4096.
AnyImageWithRawData decode_rgba_uint16_le_hdr(SharedBytes encoded_image, std::size_t width,
                                              std::size_t height);

}  // namespace quarl
