// TIFF: LZW-compressed by our own writer, which makes the files FreeImage would make with its
// default compression, only faster; uncompressed through FreeImage. Floating-point images are
// stored as 32-bit floats.
#include <memory>

#include "quarl/core/image/io/backend/freeimage.hpp"
#include "quarl/core/image/io/file_io.hpp"
#include "quarl/core/image/io/tiff/writer.hpp"

namespace quarl {

namespace {

class TiffBackend : public FreeImageBackend {
 public:
  explicit TiffBackend(const std::string& format_name) : FreeImageBackend(format_name, FIF_TIFF) {}

  bool honours_compress() const override { return true; }

 protected:
  AnyImage postprocess(const AnyImage& image) const override { return fp_force_32_bits()(image); }

  int flags(const Image& /*received*/, const ImageIOWriteOptions& options) const override {
    return compression_enabled(options) ? TIFF_DEFAULT : TIFF_NONE;
  }

  void encode(const WriteTarget& target, std::span<const AnyImage> received,
              std::span<const PixelArray* const> samples,
              const ImageIOWriteOptions& options) const override {
    if (!compression_enabled(options)) {
      FreeImageBackend::encode(target, received, samples, options);
      return;
    }
    tiff::encode(*samples.front()).save(target.temporary, path_repr(target.output));
  }
};

}  // namespace

std::unique_ptr<ImageIOBackend> make_tiff_backend(const std::string& format_name) {
  require_freeimage_initialized();
  return std::make_unique<TiffBackend>(format_name);
}

}  // namespace quarl
