// VtfDecoder: the texture decoder of the VTF format. It picks the pixel decoder for a texture's
// image format (and, for bgra8888 only, its dynamic range) and hands it the stored bytes.
#pragma once

#include <optional>

#include "quarl/core/image/pixel_decoder/pixel_decoder.hpp"
#include "quarl/core/texture/decoder.hpp"
#include "quarl/vtf/texture.hpp"

namespace quarl {

class VtfDecoder : public TextureDecoder<VtfTexture> {
 public:
  /// `dynamic_range`, when set, overrides every texture's own; `overbright_factor` goes to the
  /// compressed-HDR decoder of bgra8888 (which uses 16 when it is absent).
  VtfDecoder(std::optional<ImageDynamicRange> dynamic_range,
             std::optional<double> overbright_factor);

  /// An image whose raw bytes are the texture's stored bytes and whose pixels are decoded on
  /// first request. A NotImplementedError for a format without a decoder, a RuntimeError for
  /// bgra8888 without any dynamic range; both before any decoding.
  AnyImageWithRawData operator()(const VtfTexture& texture) const override;

  const std::optional<ImageDynamicRange>& dynamic_range() const noexcept { return dynamic_range_; }
  const std::optional<double>& overbright_factor() const noexcept { return overbright_factor_; }

 private:
  ImageDecoder get_decoder(const VtfTexture& texture) const;

  std::optional<ImageDynamicRange> dynamic_range_;
  std::optional<double> overbright_factor_;
};

}  // namespace quarl
