// The general writer: any format FreeImage knows by its file extension, written without settings.
#include <cctype>
#include <memory>
#include <string_view>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/freeimage.hpp"

namespace quarl {

std::unique_ptr<ImageIOBackend> make_general_backend(const std::string& format_name) {
  prepare_freeimage();
  // FreeImage picks the format from the ending of a file name, so "jpg" is asked as ".jpg"; no
  // such file has to exist.
  const std::string extension_hint = "." + format_name;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(extension_hint.c_str());
  // Only an unknown name is refused here. A format that FreeImage can read but not write still
  // gets a backend, whose `writable` then returns false.
  if (format == FIF_UNKNOWN) throw ValueError("Unknown image format: " + format_name);
  return std::make_unique<FreeImageBackend>(format_name, format);
}

namespace {

FREE_IMAGE_FORMAT format_of(const std::string& format_name) {
  prepare_freeimage();
  const std::string extension_hint = "." + format_name;
  return FreeImage_GetFIFFromFilename(extension_hint.c_str());
}

}  // namespace

std::optional<std::string> general_format_identity(const std::string& format_name) {
  const FREE_IMAGE_FORMAT format = format_of(format_name);
  // The file types a backend of our own writes are named as that backend names them, so that
  // "tif" and "tiff" are one format.
  switch (format) {
    case FIF_UNKNOWN:
      return std::nullopt;
    case FIF_TIFF:
      return "tiff";
    case FIF_TARGA:
      return "tga";
    case FIF_PNG:
      return "png";
    case FIF_EXR:
      return "exr";
    default:
      // Names that FreeImage maps to one format share its number, so "jpg" and "jpeg" give equal
      // identities. The prefix keeps these apart from the names above.
      return "general:" + std::to_string(static_cast<int>(format));
  }
}

bool general_format_writable(const std::string& format_name) {
  const FREE_IMAGE_FORMAT format = format_of(format_name);
  // An unknown name gives false here, not the error that `make_general_backend` throws.
  return format != FIF_UNKNOWN && FreeImage_FIFSupportsWriting(format);
}

std::vector<std::string> general_format_names() {
  prepare_freeimage();
  std::vector<std::string> names;
  for (int i = 0; i < FreeImage_GetFIFCount(); ++i) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(i);
    if (!FreeImage_FIFSupportsWriting(format)) continue;
    const char* list = FreeImage_GetFIFExtensionList(format);
    std::string_view extensions = list == nullptr ? "" : list;
    // Takes one name per round: "jpg,jif" yields "jpg" and leaves "jif", which has no comma, so it
    // is taken whole and the rest becomes empty, ending the loop. Empty entries are skipped.
    while (!extensions.empty()) {
      const std::size_t comma = extensions.find(',');
      std::string name(extensions.substr(0, comma));
      // `std::tolower` is undefined for negative values, which a plain char can have, hence the
      // cast.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!name.empty()) names.push_back(std::move(name));
      extensions = comma == std::string_view::npos ? "" : extensions.substr(comma + 1);
    }
  }
  return names;
}

}  // namespace quarl
