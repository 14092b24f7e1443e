// The general writer: any format FreeImage knows by its file extension, written without settings.
#include <memory>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/freeimage.hpp"

namespace quarl {

std::unique_ptr<ImageIOBackend> make_general_backend(const std::string& format_name) {
  prepare_freeimage();
  const std::string extension_hint = "." + format_name;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(extension_hint.c_str());
  if (format == FIF_UNKNOWN) throw ValueError("Unknown image format: " + format_name);
  return std::make_unique<FreeImageBackend>(format_name, format);
}

}  // namespace quarl
