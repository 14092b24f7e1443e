// Decoders of S3TC block-compressed images (DXT1 without and with one-bit alpha, DXT3, DXT5). The
// blocks cover the size rounded up to whole 4 x 4 blocks; the result is cropped to the given
// logical size. Block decoding follows the S3TC rules (libsquish); pixels are decoded on first
// evaluation of the image's data.
#pragma once

#include <cstddef>

#include "quarl/core/image/image.hpp"

namespace quarl {

/// DXT1 as "rgb": pixels that three-colour blocks make transparent black are plain black.
AnyImageWithRawData decode_dxt1_rgb(SharedBytes encoded_image, std::size_t logical_width,
                                    std::size_t logical_height);
/// DXT1 with one-bit alpha as "rgba".
AnyImageWithRawData decode_dxt1_rgba(SharedBytes encoded_image, std::size_t logical_width,
                                     std::size_t logical_height);
AnyImageWithRawData decode_dxt3(SharedBytes encoded_image, std::size_t logical_width,
                                std::size_t logical_height);
AnyImageWithRawData decode_dxt5(SharedBytes encoded_image, std::size_t logical_width,
                                std::size_t logical_height);

}  // namespace quarl
