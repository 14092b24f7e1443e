#include "quarl/core/image/io/image_io.hpp"

#include <array>
#include <string_view>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/backend.hpp"

namespace quarl {

namespace {

// The format names with backends of their own, compared in lower case. Every other valid name
// goes to the general writer.
struct BackendChoice {
  std::string_view name;
  std::unique_ptr<ImageIOBackend> (*make)(const std::string& format_name);
  void (*initialize)();
};

void nothing_to_prepare() {}

constexpr std::array<BackendChoice, 6> kBackendChoices{{
    {"apng", make_apng_backend, nothing_to_prepare},
    {"exr", make_exr_backend, initialize_freeimage_backends},
    {"png", make_png_backend, nothing_to_prepare},
    {"targa", make_tga_backend, initialize_freeimage_backends},
    {"tga", make_tga_backend, initialize_freeimage_backends},
    {"tiff", make_tiff_backend, initialize_freeimage_backends},
}};

constexpr BackendChoice kGeneralChoice{"", make_general_backend, initialize_freeimage_backends};

bool is_valid_format_name(std::string_view name);
const BackendChoice& choice_for(std::string_view name);
void initialize_all_backends();

}  // namespace

ImageIO::ImageIO(std::string image_io_format, const IOWriteOptions& write_defaults,
                 const IOReadbackOptions& readback_defaults)
    : FileIO(write_defaults, readback_defaults), image_io_format_(std::move(image_io_format)) {
  if (!is_valid_format_name(image_io_format_)) {
    throw ValueError("Invalid format: " + image_io_format_);
  }
  backend_ = choice_for(image_io_format_).make(image_io_format_);
  // The stored defaults keep only the settings the format honours.
  ImageIOWriteOptions adjusted(*this->write_defaults());
  if (!backend_->honours_fps()) adjusted.fps.reset();
  if (!backend_->honours_compress()) adjusted.compress.reset();
  stored_write_defaults().merge(adjusted, false);
}

ImageIO::~ImageIO() = default;

void ImageIO::initialize(const std::optional<std::vector<std::string>>& formats) {
  FileIO::initialize();
  if (!formats || formats->empty()) {
    initialize_all_backends();
    return;
  }
  for (const std::string& name : *formats) choice_for(name).initialize();
}

void ImageIO::write(const std::filesystem::path& path, const ImageSequence& images,
                    const IOWriteOptions& options) const {
  ImageIOWriteOptions merged(*write_defaults());
  merged.merge(options, true);
  write_atomically(path, [&](const std::filesystem::path& temporary) {
    backend_->write(WriteTarget{temporary, path}, images, merged);
  });
}

void ImageIO::readback(const std::filesystem::path& path, const ImageSequence& images,
                       const IOReadbackOptions& options) const {
  ImageIOReadbackOptions merged(*readback_defaults());
  merged.merge(options, true);
  backend_->readback(path, images, merged);
}

namespace {

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_valid_format_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_ascii_alphanumeric(c)) return false;
  }
  return true;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

const BackendChoice& choice_for(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  for (const BackendChoice& choice : kBackendChoices) {
    if (choice.name == lower) return choice;
  }
  return kGeneralChoice;
}

// Only the FreeImage backends have preparation work.
void initialize_all_backends() {
  initialize_freeimage_backends();
}

}  // namespace

}  // namespace quarl
