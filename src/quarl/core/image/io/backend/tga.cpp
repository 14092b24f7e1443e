// Truevision TGA: run-length encoded by our own writer, which makes the files FreeImage would make
// with TARGA_SAVE_RLE, only faster; uncompressed through FreeImage.
#include <memory>

#include "quarl/core/image/io/backend/freeimage.hpp"
#include "quarl/core/image/io/file_io.hpp"
#include "quarl/core/image/io/tga/writer.hpp"

namespace quarl {

namespace {

class TgaBackend : public FreeImageBackend {
 public:
  explicit TgaBackend(const std::string& format_name) : FreeImageBackend(format_name, FIF_TARGA) {}

  bool honours_compress() const override { return true; }

 protected:
  int flags(const Image& /*received*/, const ImageIOWriteOptions& options) const override {
    return compression_enabled(options) ? TARGA_SAVE_RLE : TARGA_DEFAULT;
  }

  void encode(const WriteTarget& target, std::span<const AnyImage> received,
              std::span<const PixelArray* const> samples,
              const ImageIOWriteOptions& options) const override {
    if (!compression_enabled(options)) {
      FreeImageBackend::encode(target, received, samples, options);
      return;
    }
    tga::encode_rle(*samples.front()).save(target.temporary, path_repr(target.output));
  }
};

}  // namespace

std::unique_ptr<ImageIOBackend> make_tga_backend(const std::string& format_name) {
  require_freeimage_initialized();
  return std::make_unique<TgaBackend>(format_name);
}

}  // namespace quarl
