/*
 * Maps a format name to a backend through a small table, with one general entry for the names not
 * listed. The constructor validates the name, makes the backend and trims the stored defaults;
 * write and readback then overlay the caller's options on those defaults and pass the images to
 * that backend. The static queries use the same lookup, so they agree with the constructor on
 * which backend a name gets. Backends that need preparation must be initialized in the process
 * before an object is constructed for them.
 */
#include "quarl/core/image/io/image_io.hpp"

#include <algorithm>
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
  /// The name of the kind of file it writes: names of one backend share it.
  std::string_view kind;
  std::unique_ptr<ImageIOBackend> (*make)(const std::string& format_name);
  void (*initialize)();
};

void nothing_to_prepare() {}

// Names are in lower case because the lookup lowers its input before comparing. "targa" and "tga"
// share a kind, which is what makes them the same format.
constexpr std::array<BackendChoice, 6> kBackendChoices{{
    {"apng", "apng", make_apng_backend, nothing_to_prepare},
    {"exr", "exr", make_exr_backend, initialize_freeimage_backends},
    {"png", "png", make_png_backend, nothing_to_prepare},
    {"targa", "tga", make_tga_backend, initialize_freeimage_backends},
    {"tga", "tga", make_tga_backend, initialize_freeimage_backends},
    {"tiff", "tiff", make_tiff_backend, initialize_freeimage_backends},
}};

// Recognised by its address, so callers must keep the reference that choice_for returns; a copy
// would never compare equal. Its empty kind is not used as an identity.
constexpr BackendChoice kGeneralChoice{"", "", make_general_backend, initialize_freeimage_backends};

bool is_valid_format_name(std::string_view name);
const BackendChoice& choice_for(std::string_view name);
std::string ascii_lower(std::string_view text);
std::optional<std::string> format_identity(std::string_view name);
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
  // An absent field stands for a setting that is not passed on, so unsupported defaults are
  // cleared, not set to false.
  if (!backend_->honours_fps()) adjusted.fps.reset();
  if (!backend_->honours_compress()) adjusted.compress.reset();
  // Merging with false copies absent fields too; with true, the fields just reset would keep their
  // old values in the stored defaults.
  stored_write_defaults().merge(adjusted, false);
}

ImageIO::~ImageIO() = default;

void ImageIO::initialize(const std::optional<std::vector<std::string>>& formats) {
  FileIO::initialize();
  if (!formats || formats->empty()) {
    initialize_all_backends();
    return;
  }
  // A name outside the table prepares the general writer. A list such as "exr", "tga" calls the
  // same preparation twice.
  for (const std::string& name : *formats) choice_for(name).initialize();
}

std::optional<std::string> ImageIO::format_for_extension(std::string_view extension) {
  std::string name = ascii_lower(extension);
  if (name == "tif") name = "tiff";
  if (!is_valid_format_name(name) || !format_identity(name)) return std::nullopt;
  // Having an identity is not enough for a general format: it must also be writable. Table formats
  // skip this test.
  if (&choice_for(name) == &kGeneralChoice && !general_format_writable(name)) return std::nullopt;
  return name;
}

bool ImageIO::same_format(std::string_view a, std::string_view b) {
  const auto identity = format_identity(a);
  // Two unknown names both have no identity and would compare equal, so the first must be present.
  return identity && identity == format_identity(b);
}

std::vector<std::string> ImageIO::format_names() {
  std::vector<std::string> names;
  for (const BackendChoice& choice : kBackendChoices) names.emplace_back(choice.name);
  for (std::string& name : general_format_names()) {
    // A general name that the table also claims, in any letter case, is dropped here, since
    // constructing it would select the table's backend.
    if (!format_identity(name) || &choice_for(name) != &kGeneralChoice) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

void ImageIO::write(const std::filesystem::path& path, const ImageSequence& images,
                    const IOWriteOptions& options) const {
  ImageIOWriteOptions merged(*write_defaults());
  // Present caller values win: a default compress of false survives an absent option but yields to
  // true. Only the defaults were trimmed to the format, so a caller's fps still reaches the
  // backend.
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

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // Changes A to Z only, whatever the locale, and leaves other bytes as they are.
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

const BackendChoice& choice_for(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const BackendChoice& choice : kBackendChoices) {
    if (choice.name == lower) return choice;
  }
  return kGeneralChoice;
}

// What kind of file a format name writes: the backend's maker for the named formats, the
// general writer's format for the others; none for a name no format has.
std::optional<std::string> format_identity(std::string_view name) {
  const BackendChoice& choice = choice_for(name);
  if (&choice != &kGeneralChoice) return std::string(choice.kind);
  if (!is_valid_format_name(name)) return std::nullopt;
  return general_format_identity(ascii_lower(name));
}

// Only the FreeImage backends have preparation work.
void initialize_all_backends() {
  initialize_freeimage_backends();
}

}  // namespace

}  // namespace quarl
