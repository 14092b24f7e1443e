#include "quarl/core/image/pixel_decoder/dxt.hpp"

#include <squish.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quarl/core/image/pixel_decoder/uncompressed.hpp"

namespace quarl {
namespace {

using u8 = std::uint8_t;

/// One S3TC variant: its format name, the libsquish flag that selects it and its block size.
struct BlockFormat {
  std::string_view pixel_format;
  int squish_flags;
  std::size_t block_bytes;
};

// libsquish's DXT1 mode honours the three-colour rule (first colour <= second: index 3 is
// transparent black); its DXT3 and DXT5 modes always decode four colours.
constexpr BlockFormat kDxt1{"DXT1", squish::kDxt1, 8};
constexpr BlockFormat kDxt3{"DXT3", squish::kDxt3, 16};
constexpr BlockFormat kDxt5{"DXT5", squish::kDxt5, 16};

template <std::size_t Channels>
AnyImageWithRawData decode_dxt_lazily(SharedBytes encoded_image, std::size_t logical_width,
                                      std::size_t logical_height, const BlockFormat& format);

}  // namespace

AnyImageWithRawData decode_dxt1_rgb(SharedBytes encoded_image, std::size_t logical_width,
                                    std::size_t logical_height) {
  return decode_dxt_lazily<3>(std::move(encoded_image), logical_width, logical_height, kDxt1);
}

AnyImageWithRawData decode_dxt1_rgba(SharedBytes encoded_image, std::size_t logical_width,
                                     std::size_t logical_height) {
  return decode_dxt_lazily<4>(std::move(encoded_image), logical_width, logical_height, kDxt1);
}

AnyImageWithRawData decode_dxt3(SharedBytes encoded_image, std::size_t logical_width,
                                std::size_t logical_height) {
  return decode_dxt_lazily<4>(std::move(encoded_image), logical_width, logical_height, kDxt3);
}

AnyImageWithRawData decode_dxt5(SharedBytes encoded_image, std::size_t logical_width,
                                std::size_t logical_height) {
  return decode_dxt_lazily<4>(std::move(encoded_image), logical_width, logical_height, kDxt5);
}

namespace {

/// Blocks along one side: the logical length raised to at least 4, rounded up to a multiple of 4,
/// divided by 4 (written so that it cannot overflow).
std::size_t dxt_block_count(std::size_t logical_length) {
  return std::max<std::size_t>(1, logical_length / 4 + (logical_length % 4 != 0 ? 1 : 0));
}

/// Decodes the blocks that cover the logical area straight into it, `Channels` = 3 dropping
/// alpha; the padding pixels right and below are decoded with their block but never stored.
template <std::size_t Channels>
void decode_dxt_generic(const u8* blocks, std::size_t blocks_per_row, const BlockFormat& format,
                        PixelArray& pixels) {
  const std::size_t width = pixels.width();
  const std::size_t height = pixels.height();
  u8* target = pixels.samples<u8>().data();
  alignas(16) u8 rgba[64];
  for (std::size_t top = 0; top < height; top += 4) {
    const std::size_t rows = std::min<std::size_t>(4, height - top);
    const u8* block = blocks + top / 4 * blocks_per_row * format.block_bytes;
    for (std::size_t left = 0; left < width; left += 4, block += format.block_bytes) {
      const std::size_t columns = std::min<std::size_t>(4, width - left);
      squish::Decompress(rgba, block, format.squish_flags);
      for (std::size_t r = 0; r < rows; ++r) {
        u8* row = target + ((top + r) * width + left) * Channels;
        const u8* decoded = rgba + 16 * r;
        if constexpr (Channels == 4) {
          if (columns == 4)
            std::memcpy(row, decoded, 16);
          else
            std::memcpy(row, decoded, columns * 4);
        } else {
          for (std::size_t c = 0; c < columns; ++c) {
            row[3 * c] = decoded[4 * c];
            row[3 * c + 1] = decoded[4 * c + 1];
            row[3 * c + 2] = decoded[4 * c + 2];
          }
        }
      }
    }
  }
}

template <std::size_t Channels>
AnyImageWithRawData decode_dxt_lazily(SharedBytes encoded_image, std::size_t logical_width,
                                      std::size_t logical_height, const BlockFormat& format) {
  if (!encoded_image) encoded_image = std::make_shared<const Bytes>();
  constexpr ImageChannels channels = Channels == 4 ? ImageChannels::rgba : ImageChannels::rgb;
  Deferred<PixelArray> data([encoded = encoded_image, logical_width, logical_height,
                             format]() -> PixelArray {
    const std::size_t blocks_per_row = dxt_block_count(logical_width);
    const std::size_t block_rows = dxt_block_count(logical_height);
    const std::string grid = std::string(format.pixel_format) + " block";
    require_encoded_bytes(*encoded,
                          packed_byte_count(blocks_per_row, block_rows, format.block_bytes, grid),
                          logical_width, logical_height, format.pixel_format);
    PixelArray pixels(SampleType::uint8, logical_height, logical_width, Channels);
    decode_dxt_generic<Channels>(encoded->data(), blocks_per_row, format, pixels);
    return pixels;
  });
  return std::make_shared<const ImageWithRawData>(std::move(encoded_image), std::move(data),
                                                  SampleType::uint8, channels);
}

}  // namespace
}  // namespace quarl
