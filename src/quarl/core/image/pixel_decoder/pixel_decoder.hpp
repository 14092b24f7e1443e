// ImageDecoder: the shape of every pixel decoder. Encoded bytes and the logical size in, an
// ImageWithRawData out whose pixels are decoded on first request (never during the call).
#pragma once

#include <cstddef>
#include <functional>

#include "quarl/core/image/image.hpp"

namespace quarl {

using ImageDecoder = std::function<AnyImageWithRawData(
    SharedBytes encoded_image, std::size_t logical_width, std::size_t logical_height)>;

}  // namespace quarl
