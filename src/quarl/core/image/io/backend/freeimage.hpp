// FreeImage plumbing shared by the backends that write through FreeImage: process readiness,
// routing of library messages into the error of the file at hand, and the conversion between
// pixel arrays and FreeImage bitmaps.
#pragma once

#include <FreeImage.h>

#include "quarl/core/image/io/backend/backend.hpp"
#include "quarl/core/image/modifier/fp_precision_modifier.hpp"

namespace quarl {

/// Writes and reads one image per file through one FreeImage plugin. Used as it is by the general
/// writer (no save flags); the named formats derive from it for their flags.
class FreeImageBackend : public ImageIOBackend {
 public:
  FreeImageBackend(std::string format_name, FREE_IMAGE_FORMAT format);

  bool writable() const override;
  bool supports(SampleType type, std::size_t channels) const override;
  std::size_t max_images() const override { return 1; }
  /// The general writer saves without settings; the named formats map `compress` to their flags.
  bool honours_compress() const override { return false; }

 protected:
  /// The save flags for `received`, the image as the caller gave it.
  virtual int flags(const Image& received, const ImageIOWriteOptions& options) const;

  void encode(const WriteTarget& target, std::span<const AnyImage> received,
              std::span<const PixelArray* const> samples,
              const ImageIOWriteOptions& options) const override;
  std::unique_ptr<StoredImages> open(const std::filesystem::path& path) const override;

 private:
  FREE_IMAGE_FORMAT format_;
};

/// Makes FreeImage usable in this process (once): plugins loaded, library messages captured.
/// Does not mark the named FreeImage backends initialized.
void prepare_freeimage();

/// A RuntimeError "ImageIO FreeImage backend was not initialized" unless
/// `initialize_freeimage_backends` ran in this process.
void require_freeimage_initialized();

/// Widens half floats to single floats for the writers that need them (EXR, TIFF).
const FPPrecisionModifier& fp_force_32_bits();

}  // namespace quarl
