/*
 * Answers questions about an image's channels and sample type from enum values alone, and builds
 * the image objects that carry them. The constructors take the caller's declared type and channels
 * without evaluating the Deferred to compare them. The dynamic range is worked out from the
 * declared type on each call.
 */
#include "quarl/core/image/image.hpp"

#include <cassert>
#include <cctype>

namespace quarl {

std::string_view to_string(ImageChannels channels) noexcept {
  switch (channels) {
    case ImageChannels::rgb:
      return "rgb";
    case ImageChannels::rgba:
      return "rgba";
    case ImageChannels::l:
      return "l";
    case ImageChannels::la:
      return "la";
    case ImageChannels::a:
      return "a";
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // result.
  return "a";
}

std::size_t channel_count(ImageChannels channels) noexcept {
  switch (channels) {
    case ImageChannels::rgb:
      return 3;
    case ImageChannels::rgba:
      return 4;
    case ImageChannels::l:
      return 1;
    case ImageChannels::la:
      return 2;
    case ImageChannels::a:
      return 1;
  }
  return 1;
}

std::string_view to_string(ImageDynamicRange range) noexcept {
  return range == ImageDynamicRange::ldr ? "ldr" : "hdr";
}

std::optional<ImageDynamicRange> parse_dynamic_range(std::string_view text) {
  std::string lower;
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char may hold for non-ASCII text. "HdR" becomes "hdr".
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "ldr") return ImageDynamicRange::ldr;
  if (lower == "hdr") return ImageDynamicRange::hdr;
  return std::nullopt;
}

bool is_ldr_type(SampleType type) noexcept {
  return type == SampleType::uint8 || type == SampleType::uint16;
}

bool is_hdr_type(SampleType type) noexcept {
  return type == SampleType::float16 || type == SampleType::float32;
}

Image::Image(Deferred<PixelArray> data, SampleType data_type, ImageChannels channels)
    : data_(std::move(data)), data_type_(data_type), channels_(channels) {}

ImageDynamicRange Image::dynamic_range() const {
  const bool ldr = is_ldr_type(data_type_);
  const bool hdr = is_hdr_type(data_type_);
  // Exactly one of the two must hold. With NDEBUG the assert vanishes and `hdr` has no other use,
  // hence the void cast after it.
  assert(ldr != hdr && "an image's sample type is one of the four image data types");
  (void)hdr;
  return ldr ? ImageDynamicRange::ldr : ImageDynamicRange::hdr;
}

ImageWithRawData::ImageWithRawData(SharedBytes raw, Deferred<PixelArray> data, SampleType data_type,
                                   ImageChannels channels)
    : Image(std::move(data), data_type, channels), raw_(std::move(raw)) {}

}  // namespace quarl
