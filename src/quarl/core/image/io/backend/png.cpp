/*
 * Writes one image as a still PNG and several as an animation, and reads frames back one at a time
 * through the codec's reader. Both write paths get their codec settings from the same virtual
 * method, which decides on compression, animation and frame delay, and both write to the target's
 * temporary path. They differ in when samples are made: one passes on samples that are already
 * prepared, the other lets the encoder pull each image through a frame source that prepares it on
 * demand.
 */
#include "quarl/core/image/io/backend/png.hpp"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "quarl/core/errors.hpp"

namespace quarl {

namespace {

// The images' samples as the encoder asks for them, one at a time.
class PreparedFrames final : public png::FrameSource {
 public:
  // Keeps references only, so the sequence and the function must outlive this object.
  PreparedFrames(const ImageSequence& images,
                 const std::function<AnyImage(const AnyImage&)>& postprocess)
      : images_(images), postprocess_(postprocess) {}
  std::size_t size() const override { return images_.size(); }
  // The returned array is valid only until the next call, which frees it.
  const PixelArray& frame(std::size_t index) override {
    // The samples go before the image they may point into, and both go before the next image is
    // prepared, so two frames are never held at once.
    current_.reset();
    image_.reset();
    image_ = postprocess_(images_[index]);
    current_.emplace(ImageIOBackend::get_data(*image_));
    return current_->array();
  }

 private:
  const ImageSequence& images_;
  const std::function<AnyImage(const AnyImage&)>& postprocess_;
  AnyImage image_;  // owns the samples `current_` may refer to
  std::optional<PreparedSamples> current_;
};

class PngStoredImages : public StoredImages {
 public:
  explicit PngStoredImages(const std::filesystem::path& path) : reader_(path) {}
  std::optional<PixelArray> next() override { return reader_.next_frame(); }

 private:
  png::Reader reader_;
};

}  // namespace

bool PngBackend::supports(SampleType type, std::size_t channels) const {
  const bool integer = type == SampleType::uint8 || type == SampleType::uint16;
  return integer && (channels == 1 || channels == 3 || channels == 4);
}

std::size_t PngBackend::max_images() const {
  return std::numeric_limits<std::size_t>::max();
}

png::WriteSettings PngBackend::settings(std::size_t image_count,
                                        const ImageIOWriteOptions& options) const {
  png::WriteSettings settings;
  if (!compression_enabled(options)) settings.compression_level = 0;
  // Several images can only go into one file as an animation.
  settings.animated = image_count > 1;
  // The rate is not looked at for a single image, so a negative one throws here only when there
  // are several.
  if (settings.animated) settings.delay = frame_delay(options.fps);
  return settings;
}

void PngBackend::encode(const WriteTarget& target, std::span<const AnyImage> received,
                        std::span<const PixelArray* const> samples,
                        const ImageIOWriteOptions& options) const {
  png::WriteSettings chosen = settings(received.size(), options);
  chosen.shown_path = target.output;
  png::write(target.temporary, samples, chosen);
}

void PngBackend::encode_sequence(const WriteTarget& target, const ImageSequence& images,
                                 const ImageIOWriteOptions& options) const {
  // A named `std::function`, because `PreparedFrames` keeps a reference: a lambda passed directly
  // would be converted to a temporary that is gone before the first frame is asked for.
  const std::function<AnyImage(const AnyImage&)> prepare = [this](const AnyImage& image) {
    return postprocess(image);
  };
  PreparedFrames frames(images, prepare);
  png::WriteSettings chosen = settings(images.size(), options);
  chosen.shown_path = target.output;
  png::write(target.temporary, frames, chosen);
}

std::unique_ptr<StoredImages> PngBackend::open(const std::filesystem::path& path) const {
  return std::make_unique<PngStoredImages>(path);
}

// A frame control chunk holds 16-bit numerator and denominator, so rates above 65535 get the
// shortest delay it can express, 1 / 65535 s.
std::optional<png::FrameDelay> frame_delay(std::optional<std::int64_t> fps) {
  if (!fps || *fps == 0) return std::nullopt;
  if (*fps < 0) throw ValueError("Frame rate must not be negative: " + std::to_string(*fps));
  constexpr std::int64_t kLargest = 65535;
  // The rate is capped before the cast, as 65536 would otherwise wrap to 0. So 25 gives 1/25 s and
  // 100000 gives 1/65535 s.
  return png::FrameDelay{1, static_cast<std::uint16_t>(*fps < kLargest ? *fps : kLargest)};
}

std::unique_ptr<ImageIOBackend> make_png_backend(const std::string& format_name) {
  return std::make_unique<PngBackend>(format_name);
}

}  // namespace quarl
