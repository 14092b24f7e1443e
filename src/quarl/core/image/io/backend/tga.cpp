// Truevision TGA through FreeImage: run-length encoded unless compression is switched off.
#include <memory>

#include "quarl/core/image/io/backend/freeimage.hpp"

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
};

}  // namespace

std::unique_ptr<ImageIOBackend> make_tga_backend(const std::string& format_name) {
  require_freeimage_initialized();
  return std::make_unique<TgaBackend>(format_name);
}

}  // namespace quarl
