// Animated PNG: always written as an animation, even of one frame, with a frame delay of
// 1 / fps seconds when a frame rate is set.
#include <cstdint>
#include <memory>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/png.hpp"

namespace quarl {

namespace {

class ApngBackend : public PngBackend {
 public:
  using PngBackend::PngBackend;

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

}  // namespace

std::unique_ptr<ImageIOBackend> make_apng_backend(const std::string& format_name) {
  return std::make_unique<ApngBackend>(format_name);
}

}  // namespace quarl
