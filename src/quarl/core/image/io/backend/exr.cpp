// OpenEXR through FreeImage: ZIP compression unless switched off; half floats stay half, every
// other floating-point image is stored as 32-bit floats.
#include <memory>

#include "quarl/core/image/io/backend/freeimage.hpp"

namespace quarl {

namespace {

class ExrBackend : public FreeImageBackend {
 public:
  explicit ExrBackend(const std::string& format_name) : FreeImageBackend(format_name, FIF_EXR) {}

  bool honours_compress() const override { return true; }

 protected:
  AnyImage postprocess(const AnyImage& image) const override { return fp_force_32_bits()(image); }

  int flags(const Image& received, const ImageIOWriteOptions& options) const override {
    int flags = compression_enabled(options) ? EXR_ZIP : EXR_NONE;
    // FreeImage receives 32-bit floats; without EXR_FLOAT it stores them as half floats, which
    // is lossless exactly when they were half floats to begin with.
    if (received.data_type() != SampleType::float16) flags |= EXR_FLOAT;
    return flags;
  }
};

}  // namespace

std::unique_ptr<ImageIOBackend> make_exr_backend(const std::string& format_name) {
  require_freeimage_initialized();
  return std::make_unique<ExrBackend>(format_name);
}

}  // namespace quarl
