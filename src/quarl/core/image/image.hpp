// The image model: an image knows its sample type and channel set at once, while its pixels are a
// Deferred PixelArray computed on first request. ImageWithRawData also keeps the encoded bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quarl/core/image/pixel_array.hpp"
#include "quarl/core/shared_bytes.hpp"
#include "quarl/functional/deferred.hpp"

namespace quarl {

/// The channel sets of an image, in their text forms "rgb", "rgba", "l", "la", "a".
enum class ImageChannels : std::uint8_t { rgb, rgba, l, la, a };
std::string_view to_string(ImageChannels channels) noexcept;
std::size_t channel_count(ImageChannels channels) noexcept;

/// "ldr" or "hdr".
enum class ImageDynamicRange : std::uint8_t { ldr, hdr };
std::string_view to_string(ImageDynamicRange range) noexcept;
/// Parses "ldr" or "hdr" (any letter case); nothing for any other text.
std::optional<ImageDynamicRange> parse_dynamic_range(std::string_view text);

/// Whether a sample type is one of ImageDataTypesLDR (uint8, uint16) or ImageDataTypesHDR
/// (float16, float32).
bool is_ldr_type(SampleType type) noexcept;
bool is_hdr_type(SampleType type) noexcept;

class Image {
 public:
  Image(Deferred<PixelArray> data, SampleType data_type, ImageChannels channels);
  virtual ~Image() = default;

  /// The pixels, height x width x channel count, computed on first request.
  const Deferred<PixelArray>& data() const noexcept { return data_; }
  SampleType data_type() const noexcept { return data_type_; }
  ImageChannels channels() const noexcept { return channels_; }
  /// Follows from the sample type alone, so choosing a writer never evaluates pixels.
  ImageDynamicRange dynamic_range() const;

  static bool is_ldr(const Image& image) { return image.dynamic_range() == ImageDynamicRange::ldr; }
  static bool is_hdr(const Image& image) { return image.dynamic_range() == ImageDynamicRange::hdr; }

 private:
  Deferred<PixelArray> data_;
  SampleType data_type_;
  ImageChannels channels_;
};

class ImageWithRawData : public Image {
 public:
  ImageWithRawData(SharedBytes raw, Deferred<PixelArray> data, SampleType data_type,
                   ImageChannels channels);

  /// The encoded bytes exactly as the decoder received them.
  const ByteView& raw() const noexcept { return *raw_; }
  const SharedBytes& shared_raw() const noexcept { return raw_; }

 private:
  SharedBytes raw_;
};

/// Images travel between pipeline steps by shared handle: grouping and readback reuse the very
/// objects (and so the cached pixels) that the decoder made.
using AnyImage = std::shared_ptr<const Image>;
using AnyImageWithRawData = std::shared_ptr<const ImageWithRawData>;

}  // namespace quarl
