// VtfExtractor: the textures of one VTF file, in storage order, with the dynamic range guessed
// from the file name.
#pragma once

#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <vector>

#include "quarl/core/image/image.hpp"
#include "quarl/core/texture/extractor.hpp"
#include "quarl/vtf/parser.hpp"
#include "quarl/vtf/texture.hpp"

namespace quarl {

/// Extracts either every stored image of the high-resolution image (mipmaps, then frames, faces
/// and slices, each ascending) or only the thumbnail (`low_res_img`), never both.
class VtfExtractor : public TextureExtractor<VtfTexture> {
 public:
  explicit VtfExtractor(bool low_res_img = false) : low_res_img_(low_res_img) {}

  bool low_res_img() const noexcept { return low_res_img_; }

  /// Guesses the dynamic range from the file name and reads the file whole (a regular file only:
  /// anything else fails with "not a regular file", never waits); the file is closed again in
  /// every case. A header that breaks a rule fails with ValueError("Parser error: ...") nesting
  /// the FormatError; every other failure passes unchanged. The textures share the file's bytes.
  Textures<VtfTexture> operator()(const std::filesystem::path& file) const override;
  /// Makes no dynamic-range guess; the stream is read whole and left open.
  Textures<VtfTexture> operator()(std::istream& stream) const override;
  /// Guesses the dynamic range from `name` and parses `bytes` as the file would be parsed,
  /// failing alike. The textures keep the bytes, without a copy.
  Textures<VtfTexture> operator()(std::vector<std::uint8_t> bytes,
                                  const std::filesystem::path& name) const override;

  /// "hdr" when the last path component matches the HDR file-name convention (sky_hdr.vtf,
  /// c00.hdr.vtf, sky_2hdr.vtf, ...), else "ldr".
  static ImageDynamicRange guess_dynamic_range(const std::filesystem::path& path);

  /// Reads and checks the header; a broken rule fails with ValueError("Parser error: ...")
  /// nesting the FormatError, data ending early with the EndOfDataError itself.
  static VtfParser open_parser(std::istream& stream);

 private:
  Textures<VtfTexture> extract(VtfParser parser,
                               std::optional<ImageDynamicRange> dynamic_range) const;

  bool low_res_img_;
};

}  // namespace quarl
