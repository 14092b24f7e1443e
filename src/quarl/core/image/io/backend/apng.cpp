// Animated PNG: always written as an animation, even of one frame, with a frame delay of
// 1 / fps seconds when a frame rate is set.
#include <cstdint>
#include <memory>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/png.hpp"

namespace quarl {

namespace {

std::optional<png::FrameDelay> frame_delay(std::optional<std::int64_t> fps);

class ApngBackend : public PngBackend {
 public:
  using PngBackend::PngBackend;

  bool honours_fps() const override { return true; }

 protected:
  void check_options(const ImageIOWriteOptions& options) const override {
    (void)frame_delay(options.fps);
  }

  png::WriteSettings settings(std::size_t image_count,
                              const ImageIOWriteOptions& options) const override {
    png::WriteSettings settings = PngBackend::settings(image_count, options);
    settings.animated = true;
    settings.delay = frame_delay(options.fps);
    return settings;
  }
};

// 1 / fps seconds. A frame control chunk holds 16-bit numerator and denominator, so rates above
// 65535 get the shortest delay it can express, 1 / 65535 s. A rate of 0 sets no delay.
std::optional<png::FrameDelay> frame_delay(std::optional<std::int64_t> fps) {
  if (!fps || *fps == 0) return std::nullopt;
  if (*fps < 0) throw ValueError("Frame rate must not be negative: " + std::to_string(*fps));
  constexpr std::int64_t kLargest = 65535;
  return png::FrameDelay{1, static_cast<std::uint16_t>(*fps < kLargest ? *fps : kLargest)};
}

}  // namespace

std::unique_ptr<ImageIOBackend> make_apng_backend(const std::string& format_name) {
  return std::make_unique<ApngBackend>(format_name);
}

}  // namespace quarl
