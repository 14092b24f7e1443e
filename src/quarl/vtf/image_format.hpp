// The VTF pixel formats: their numbers, names, bits per pixel and block compression, and the size
// rule of one stored image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarl {

/// A format number as stored in a VTF header. Values 0 to 26 and `none` are members; any other
/// number is kept as it is (it has no name and no size).
enum class VtfImageFormat : std::uint32_t {
  rgba8888 = 0,
  abgr8888 = 1,
  rgb888 = 2,
  bgr888 = 3,
  rgb565 = 4,
  i8 = 5,
  ia88 = 6,
  p8 = 7,
  a8 = 8,
  rgb888_bluescreen = 9,
  bgr888_bluescreen = 10,
  argb8888 = 11,
  bgra8888 = 12,
  dxt1 = 13,
  dxt3 = 14,
  dxt5 = 15,
  bgrx8888 = 16,
  bgr565 = 17,
  bgrx5551 = 18,
  bgra4444 = 19,
  dxt1_onebitalpha = 20,
  bgra5551 = 21,
  uv88 = 22,
  uvwq8888 = 23,
  rgba16161616f = 24,
  rgba16161616 = 25,
  uvlx8888 = 26,
  none = 0xFFFFFFFF,
};

/// Whether the number names a member (0 to 26 or none).
bool is_member(VtfImageFormat format) noexcept;
/// The member's lower-case name ("dxt5"); for a non-member, its number in decimal.
std::string name(VtfImageFormat format);
/// Bits per pixel of the 27 pixel formats; nothing for `none` and non-members.
std::optional<std::uint32_t> bits_per_pixel(VtfImageFormat format) noexcept;
/// True for dxt1, dxt1_onebitalpha, dxt3 and dxt5 only.
bool is_compressed(VtfImageFormat format) noexcept;

/// Physical length of one side: the logical length, or for block-compressed formats the smallest
/// multiple of 4 that is at least the logical length and at least 4.
std::uint64_t physical_length(VtfImageFormat format, std::uint64_t logical_length) noexcept;
/// Byte length of one stored image; a ValueError for a format without a size, and for sizes
/// whose byte count does not fit in 64 bits.
std::uint64_t image_byte_length(VtfImageFormat format, std::uint64_t logical_width,
                                std::uint64_t logical_height);

}  // namespace quarl
