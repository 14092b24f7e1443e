// PNG through quarl's own codec, shared by the PNG and APNG backends: 8- and 16-bit grey, RGB
// and RGBA; several images make an animated PNG.
#pragma once

#include <cstdint>
#include <optional>

#include "quarl/core/image/io/backend/backend.hpp"
#include "quarl/core/image/io/png/codec.hpp"

namespace quarl {

/// Writes and reads PNG files; compression can be switched off (zlib level 0). Several images
/// make an animation whose frames last 1 / fps seconds.
class PngBackend : public ImageIOBackend {
 public:
  explicit PngBackend(std::string format_name) : ImageIOBackend(std::move(format_name)) {}

  bool supports(SampleType type, std::size_t channels) const override;
  std::size_t max_images() const override;
  bool honours_compress() const override { return true; }
  bool honours_fps() const override { return true; }

 protected:
  /// The codec settings for `image_count` images.
  virtual png::WriteSettings settings(std::size_t image_count,
                                      const ImageIOWriteOptions& options) const;

  void encode(const WriteTarget& target, std::span<const AnyImage> received,
              std::span<const PixelArray* const> samples,
              const ImageIOWriteOptions& options) const override;
  /// Frame after frame, each image's samples made when the encoder takes it and dropped before
  /// the next one's.
  void encode_sequence(const WriteTarget& target, const ImageSequence& images,
                       const ImageIOWriteOptions& options) const override;
  std::unique_ptr<StoredImages> open(const std::filesystem::path& path) const override;
};

/// How long each frame of an animation at `fps` frames per second lasts: 1 / fps seconds; none
/// for an absent or zero rate. A ValueError for a negative rate.
std::optional<png::FrameDelay> frame_delay(std::optional<std::int64_t> fps);

}  // namespace quarl
