// Vtf2TgaLikeNamer: output stems in the manner of Valve's vtf2tga tool, the input name followed by
// the face, frame, mipmap-level and slice pieces of a texture.
#pragma once

#include <string>
#include <string_view>

#include "quarl/core/texture/namer.hpp"
#include "quarl/vtf/texture.hpp"

namespace quarl {

/// Names a texture "<input><face><frame>_mip<level>_z<slice>", each piece only where its axis has
/// more than one position (faces: a cube map) and, for frame and level, when it is included.
/// Textures that differ only along a left-out axis share a stem, which groups animation frames.
class Vtf2TgaLikeNamer : public TextureNamer<VtfTexture> {
 public:
  Vtf2TgaLikeNamer(bool include_mipmap_level, bool include_frame = true)
      : include_mipmap_level_(include_mipmap_level), include_frame_(include_frame) {}

  bool include_mipmap_level() const noexcept { return include_mipmap_level_; }
  bool include_frame() const noexcept { return include_frame_; }

  /// A ValueError for a face index outside the seven cube-map faces.
  std::string operator()(const VtfTexture& texture, std::string_view input_name) const override;

 private:
  bool include_mipmap_level_;
  bool include_frame_;
};

}  // namespace quarl
