/*
 * Turns a stored VTF texture into an image by choosing a pixel decoder for its format. A table
 * indexed by format number gives the choice for each listed format but bgra8888, which depends on
 * a dynamic range from the VtfDecoder or the texture. The call operator asks get_decoder for the
 * function first, then passes it the stored bytes and the checked width and height. The object's
 * two settings are only read here, so one decoder can serve many textures.
 */
#include "quarl/vtf/decoder.hpp"

#include <array>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/pixel_decoder/dxt.hpp"
#include "quarl/core/image/pixel_decoder/uncompressed.hpp"
#include "quarl/vtf/pixel_decoder.hpp"

namespace quarl {
namespace {

using PlainDecoder = AnyImageWithRawData (*)(SharedBytes, std::size_t, std::size_t);

/// How one format is decoded: by a fixed decoder, not at all, or (bgra8888 only) by its
/// effective dynamic range.
struct FormatDecoding {
  VtfImageFormat format;
  // Null when there is no fixed decoder; get_decoder tests by_dynamic_range before it reads this
  // as unsupported.
  PlainDecoder decoder;
  bool by_dynamic_range = false;
};

constexpr PlainDecoder kUnsupported = nullptr;

// A raised array size without its row leaves a zero-filled last element, whose format number 0
// fails the order check below.
constexpr std::array<FormatDecoding, 27> kFormatDecoding = {{
    {VtfImageFormat::rgba8888, decode_rgba_uint8},
    {VtfImageFormat::abgr8888, decode_abgr_uint8},
    {VtfImageFormat::rgb888, decode_rgb_uint8},
    {VtfImageFormat::bgr888, decode_bgr_uint8},
    {VtfImageFormat::rgb565, decode_rgb_uint565_le},
    {VtfImageFormat::i8, decode_l_uint8},
    {VtfImageFormat::ia88, decode_la_uint8},
    {VtfImageFormat::p8, kUnsupported},  // no palette is stored
    {VtfImageFormat::a8, decode_a_uint8},
    {VtfImageFormat::rgb888_bluescreen, decode_rgb_uint8_bluescreen},
    {VtfImageFormat::bgr888_bluescreen, decode_bgr_uint8_bluescreen},
    {VtfImageFormat::argb8888, decode_argb_uint8},
    {VtfImageFormat::bgra8888, kUnsupported, true},
    {VtfImageFormat::dxt1, decode_dxt1_rgb},
    {VtfImageFormat::dxt3, decode_dxt3},
    {VtfImageFormat::dxt5, decode_dxt5},
    {VtfImageFormat::bgrx8888, decode_bgrx_uint8},
    {VtfImageFormat::bgr565, decode_bgr_uint565_le},
    {VtfImageFormat::bgrx5551, decode_bgrx_uint5551_le},
    {VtfImageFormat::bgra4444, decode_bgra_uint4_le},
    {VtfImageFormat::dxt1_onebitalpha, decode_dxt1_rgba},
    {VtfImageFormat::bgra5551, decode_bgra_uint5551_le},
    {VtfImageFormat::uv88, decode_uv_uint8},
    {VtfImageFormat::uvwq8888, decode_uvwq_uint8},
    {VtfImageFormat::rgba16161616f, decode_rgba_float16_le},
    {VtfImageFormat::rgba16161616, decode_rgba_uint16_le_hdr},
    {VtfImageFormat::uvlx8888, decode_uvlx_uint8},
}};

// The table is indexed by format number.
constexpr bool table_is_in_format_order() {
  for (std::size_t i = 0; i < kFormatDecoding.size(); ++i) {
    if (static_cast<std::size_t>(kFormatDecoding[i].format) != i) return false;
  }
  return true;
}
// Stops the build when a row is out of place, which would otherwise decode a format with another's
// decoder.
static_assert(table_is_in_format_order());

std::size_t texture_length(std::int64_t length, const char* what) {
  // Converted without this test, -1 would become the largest size_t.
  if (length < 0) {
    throw ValueError(std::string("Texture ") + what + " is negative: " + std::to_string(length));
  }
  return static_cast<std::size_t>(length);
}

}  // namespace

VtfDecoder::VtfDecoder(std::optional<ImageDynamicRange> dynamic_range,
                       std::optional<double> overbright_factor)
    : dynamic_range_(dynamic_range), overbright_factor_(overbright_factor) {}

AnyImageWithRawData VtfDecoder::operator()(const VtfTexture& texture) const {
  // Chosen before the sizes are checked, so an unsupported format is reported ahead of a negative
  // width.
  const ImageDecoder decoder = get_decoder(texture);
  return decoder(texture.image.image_data, texture_length(texture.width, "width"),
                 texture_length(texture.height, "height"));
}

ImageDecoder VtfDecoder::get_decoder(const VtfTexture& texture) const {
  const VtfImageFormat format = texture.image.image_format;
  const auto index = static_cast<std::size_t>(format);
  // A format number outside 0 to 26 gives no row instead of a read past the table, and ends as
  // unsupported below.
  const FormatDecoding* decoding =
      index < kFormatDecoding.size() ? &kFormatDecoding[index] : nullptr;
  if (decoding != nullptr && decoding->by_dynamic_range) {
    const auto range = dynamic_range_ ? dynamic_range_ : texture.dynamic_range;
    if (!range) throw RuntimeError("Dynamic range is set neither on VtfTexture nor VtfDecoder");
    if (*range == ImageDynamicRange::ldr) return decode_bgra_uint8;
    // The factor is captured by value, so the returned decoder does not depend on this VtfDecoder
    // staying alive.
    return
        [factor = overbright_factor_](SharedBytes encoded, std::size_t width, std::size_t height) {
          return decode_bgra_uint8_hdr(std::move(encoded), width, height, factor);
        };
  }
  if (decoding == nullptr || decoding->decoder == nullptr) {
    throw NotImplementedError("Unsupported Valve texture format: " + name(format));
  }
  return decoding->decoder;
}

}  // namespace quarl
