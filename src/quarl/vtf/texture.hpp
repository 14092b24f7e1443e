// VtfImage, one stored image of a VTF file, and VtfTexture, the texture record of the VTF format.
#pragma once

#include <cstdint>
#include <optional>

#include "quarl/core/image/image.hpp"
#include "quarl/core/texture/texture.hpp"
#include "quarl/vtf/image_format.hpp"

namespace quarl {

/// One stored image: its logical size, its format and its bytes exactly as stored (owned, so
/// textures outlive the file).
struct VtfImage {
  std::uint64_t logical_width = 0;
  std::uint64_t logical_height = 0;
  VtfImageFormat image_format = VtfImageFormat::none;
  SharedBytes image_data;

  std::optional<std::uint32_t> bpp() const noexcept { return bits_per_pixel(image_format); }
  bool is_compressed() const noexcept { return quarl::is_compressed(image_format); }
  std::uint64_t physical_width() const noexcept {
    return physical_length(image_format, logical_width);
  }
  std::uint64_t physical_height() const noexcept {
    return physical_length(image_format, logical_height);
  }
};

/// A Texture plus the extractor's dynamic-range guess (absent when none was made) and its image.
struct VtfTexture : Texture {
  std::optional<ImageDynamicRange> dynamic_range;
  VtfImage image;
};

}  // namespace quarl
