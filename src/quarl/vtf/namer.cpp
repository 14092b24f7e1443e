#include "quarl/vtf/namer.hpp"

#include <array>
#include <cstdint>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Right, left, back, front, up, down, then the sphere map of a seven-face cube map.
constexpr std::array<std::string_view, 7> kFaceSuffixes = {"rt", "lf", "bk", "ft",
                                                           "up", "dn", "sph"};

std::string_view face_suffix(std::int64_t index);
std::string zero_filled(std::int64_t value, std::size_t width);

}  // namespace

std::string Vtf2TgaLikeNamer::operator()(const VtfTexture& texture,
                                         std::string_view input_name) const {
  std::string stem(input_name);
  if (texture.face && texture.face->count >= 6) stem += face_suffix(texture.face->index);
  if (include_frame_ && texture.frame && texture.frame->count > 1) {
    stem += zero_filled(texture.frame->index, 3);
  }
  if (include_mipmap_level_ && texture.mipmap && texture.mipmap->count > 1) {
    // Level 0 is the full-size image, while indices count from the smallest level.
    stem += "_mip" + std::to_string(texture.mipmap->count - texture.mipmap->index - 1);
  }
  if (texture.slice && texture.slice->count > 1) {
    stem += "_z" + zero_filled(texture.slice->index, 3);
  }
  return stem;
}

namespace {

std::string_view face_suffix(std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(kFaceSuffixes.size())) {
    throw ValueError("Face index " + std::to_string(index) + " has no vtf2tga-style name");
  }
  return kFaceSuffixes[static_cast<std::size_t>(index)];
}

// Like the decimal form with at least `width` characters, zeros after any sign: 7 -> 007.
std::string zero_filled(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  const bool negative = value < 0;
  if (digits.size() >= width) return digits;
  digits.insert(negative ? 1 : 0, width - digits.size(), '0');
  return digits;
}

}  // namespace
}  // namespace quarl
