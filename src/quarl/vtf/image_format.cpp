/*
 * Answers questions about a pixel format number from one table indexed by that number, and derives
 * the byte length of a stored image from the answers. A number without a row becomes a null
 * pointer, which the queries turn into a decimal name, an empty optional or false. The byte-length
 * computation turns it into a ValueError instead.
 */
#include "quarl/vtf/image_format.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

struct FormatInfo {
  std::string_view name;
  std::uint32_t bpp;
  bool compressed;
};

// A row's index is its enum value, so a row inserted or moved here changes the meaning of every
// number after it.
constexpr std::array<FormatInfo, 27> kFormats = {{
    {"rgba8888", 32, false},
    {"abgr8888", 32, false},
    {"rgb888", 24, false},
    {"bgr888", 24, false},
    {"rgb565", 16, false},
    {"i8", 8, false},
    {"ia88", 16, false},
    {"p8", 8, false},
    {"a8", 8, false},
    {"rgb888_bluescreen", 24, false},
    {"bgr888_bluescreen", 24, false},
    {"argb8888", 32, false},
    {"bgra8888", 32, false},
    {"dxt1", 4, true},
    {"dxt3", 8, true},
    {"dxt5", 8, true},
    {"bgrx8888", 32, false},
    {"bgr565", 16, false},
    {"bgrx5551", 16, false},
    {"bgra4444", 16, false},
    {"dxt1_onebitalpha", 4, true},
    {"bgra5551", 16, false},
    {"uv88", 16, false},
    {"uvwq8888", 32, false},
    {"rgba16161616f", 64, false},
    {"rgba16161616", 64, false},
    {"uvlx8888", 32, false},
}};

// `none` is 0xFFFFFFFF, so it fails the bound check and gets null like an unknown number.
const FormatInfo* info(VtfImageFormat format) noexcept {
  const auto value = static_cast<std::uint32_t>(format);
  return value < kFormats.size() ? &kFormats[value] : nullptr;
}

}  // namespace

bool is_member(VtfImageFormat format) noexcept {
  return format == VtfImageFormat::none || info(format) != nullptr;
}

std::string name(VtfImageFormat format) {
  if (format == VtfImageFormat::none) return "none";
  if (const auto* found = info(format)) return std::string(found->name);
  return std::to_string(static_cast<std::uint32_t>(format));
}

std::optional<std::uint32_t> bits_per_pixel(VtfImageFormat format) noexcept {
  if (const auto* found = info(format)) return found->bpp;
  return std::nullopt;
}

bool is_compressed(VtfImageFormat format) noexcept {
  const auto* found = info(format);
  return found != nullptr && found->compressed;
}

std::uint64_t physical_length(VtfImageFormat format, std::uint64_t logical_length) noexcept {
  if (!is_compressed(format)) return logical_length;
  if (logical_length < 4) return 4;
  // Rounds up to whole blocks: 5 becomes 8, while 8 stays 8.
  return (logical_length + 3) / 4 * 4;
}

std::uint64_t image_byte_length(VtfImageFormat format, std::uint64_t logical_width,
                                std::uint64_t logical_height) {
  const auto bpp = bits_per_pixel(format);
  if (!bpp) throw ValueError("Image format " + name(format) + " has no size");
  const std::uint64_t width = physical_length(format, logical_width);
  const std::uint64_t height = physical_length(format, logical_height);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing first finds the overflow before the product can wrap; a zero width would divide by
  // zero.
  if (width != 0 && height > kMax / width) throw ValueError("Image size overflows");
  const std::uint64_t pixels = width * height;
  if (pixels > kMax / *bpp) throw ValueError("Image size overflows");
  // A 5 x 5 dxt1 image is stored as 8 x 8, so 64 * 4 / 8 gives 32 bytes.
  return pixels * *bpp / 8;
}

}  // namespace quarl
