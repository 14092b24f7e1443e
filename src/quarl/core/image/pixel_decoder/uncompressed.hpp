// Decoders of uncompressed pixel layouts: tightly packed pixels, row after row, into an image with
// a fixed channel set and sample type. Each decoder returns at once; its pixels are decoded in one
// pass, straight into the final array, when the image's data is first evaluated.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quarl/core/image/image.hpp"

namespace quarl {

/// A new height x width x channel_order.size() array of `scalar_type` samples read from the first
/// bytes of `image` in row-major order; output channel i is stored channel `channel_order[i]`.
/// `byte_order` applies to 16-bit samples; absent means the machine's own order. A ValueError when
/// `image` is too short, when an entry of `channel_order` is out of range or for a 32/64-bit type.
PixelArray image_bytes_to_array(std::span<const std::uint8_t> image, std::size_t width,
                                std::size_t height, std::span<const std::size_t> channel_order,
                                SampleType scalar_type,
                                std::optional<std::endian> byte_order = std::nullopt);

AnyImageWithRawData decode_rgb_uint8(SharedBytes encoded_image, std::size_t width,
                                     std::size_t height);
AnyImageWithRawData decode_rgba_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height);
AnyImageWithRawData decode_argb_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height);
AnyImageWithRawData decode_bgr_uint8(SharedBytes encoded_image, std::size_t width,
                                     std::size_t height);
AnyImageWithRawData decode_bgra_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height);
AnyImageWithRawData decode_abgr_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height);
AnyImageWithRawData decode_rgba_uint16_be(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height);
AnyImageWithRawData decode_rgba_uint16_le(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height);
AnyImageWithRawData decode_rgba_float16_be(SharedBytes encoded_image, std::size_t width,
                                           std::size_t height);
AnyImageWithRawData decode_rgba_float16_le(SharedBytes encoded_image, std::size_t width,
                                           std::size_t height);
AnyImageWithRawData decode_l_uint8(SharedBytes encoded_image, std::size_t width,
                                   std::size_t height);
AnyImageWithRawData decode_a_uint8(SharedBytes encoded_image, std::size_t width,
                                   std::size_t height);
AnyImageWithRawData decode_la_uint8(SharedBytes encoded_image, std::size_t width,
                                    std::size_t height);
/// Two stored channels U, V become red and green; blue is 0.
AnyImageWithRawData decode_uv_uint8(SharedBytes encoded_image, std::size_t width,
                                    std::size_t height);

// Packed 16-bit layouts: one little-endian word per pixel, the channel named first in its lowest
// bits. Every field is widened by repeating its bits, so 0 stays 0 and the largest value becomes
// 255 (a 4-bit v becomes 17 * v, a 5-bit v becomes v << 3 | v >> 2); an x bit is dropped.

/// Blue in bits 0-3, green 4-7, red 8-11, alpha 12-15.
AnyImageWithRawData decode_bgra_uint4_le(SharedBytes encoded_image, std::size_t width,
                                         std::size_t height);
/// Blue in bits 0-4, green 5-10, red 11-15.
AnyImageWithRawData decode_bgr_uint565_le(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height);
/// Red in bits 0-4, green 5-10, blue 11-15.
AnyImageWithRawData decode_rgb_uint565_le(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height);
/// Blue in bits 0-4, green 5-9, red 10-14; bit 15 is padding.
AnyImageWithRawData decode_bgrx_uint5551_le(SharedBytes encoded_image, std::size_t width,
                                            std::size_t height);
/// Blue in bits 0-4, green 5-9, red 10-14, alpha (0 or 255) in bit 15.
AnyImageWithRawData decode_bgra_uint5551_le(SharedBytes encoded_image, std::size_t width,
                                            std::size_t height);

// Four stored bytes per pixel whose last byte may be padding.

/// B, G, R, X to "rgb"; the x byte is dropped.
AnyImageWithRawData decode_bgrx_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height);
/// U, V, W, Q to "rgba" as stored.
AnyImageWithRawData decode_uvwq_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height);
/// U, V, L, X to "rgb"; the x byte is dropped.
AnyImageWithRawData decode_uvlx_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height);

/// What a packed-pixel decoder produces and how many stored bytes each pixel takes; `name` says
/// which layout was expected when the bytes run short.
struct PixelLayout {
  std::string_view name;
  std::size_t bytes_per_pixel;
  SampleType data_type;
  ImageChannels channels;
};

/// Throws a ValueError unless `encoded` holds `needed` bytes, naming the size and the layout of the
/// image ("Too few bytes for a 5 x 3 BGR 8-bit image: 45 needed, 44 given").
void require_encoded_bytes(std::span<const std::uint8_t> encoded, std::size_t needed,
                           std::size_t width, std::size_t height, std::string_view layout);

/// width * height * bytes_per_pixel, or a ValueError when that does not fit in a size_t.
std::size_t packed_byte_count(std::size_t width, std::size_t height, std::size_t bytes_per_pixel,
                              std::string_view layout);

/// The common frame of packed-pixel decoders: an image whose raw bytes are `encoded_image` and
/// whose data, on first evaluation, checks the byte count and calls `fill(encoded, pixels)` on a
/// fresh height x width array of the layout's type and channels. `fill` must be copyable.
template <class Fill>
AnyImageWithRawData decode_packed_lazily(SharedBytes encoded_image, std::size_t width,
                                         std::size_t height, const PixelLayout& layout, Fill fill) {
  if (!encoded_image) encoded_image = std::make_shared<const Bytes>();
  Deferred<PixelArray> data(
      [encoded = encoded_image, width, height, layout, fill = std::move(fill)]() -> PixelArray {
        const std::size_t needed =
            packed_byte_count(width, height, layout.bytes_per_pixel, layout.name);
        require_encoded_bytes(*encoded, needed, width, height, layout.name);
        PixelArray pixels(layout.data_type, height, width, channel_count(layout.channels));
        fill(encoded->data(), pixels);
        return pixels;
      });
  return std::make_shared<const ImageWithRawData>(std::move(encoded_image), std::move(data),
                                                  layout.data_type, layout.channels);
}

}  // namespace quarl
