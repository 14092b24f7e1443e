// ImageIO: writes the images of one pipeline item (one image, or the frames of an animation)
// into one image file of a named format, and reads such a file back to compare it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarl/core/image/io/file_io.hpp"

namespace quarl {

class ImageIOBackend;

/// The image file IO of one format name. "png", "apng", "exr", "tga"/"targa" and "tiff" (in any
/// letter case) have settings of their own; any other name goes to the general writer, which picks
/// the format by the file extension and honours neither `compress` nor `fps`.
class ImageIO : public FileIO {
 public:
  /// A ValueError "Invalid format: NAME" unless the name is ASCII letters and digits; a
  /// RuntimeError for a FreeImage format before `initialize` readied it. The stored write
  /// defaults lose the settings the format does not honour.
  explicit ImageIO(std::string image_io_format,
                   const IOWriteOptions& write_defaults = IOWriteOptions{},
                   const IOReadbackOptions& readback_defaults = IOReadbackOptions{});
  ~ImageIO() override;

  /// Readies, in this process, the backends that the named formats need; all of them when no
  /// list (or an empty one) is given. Names are not checked here.
  static void initialize(const std::optional<std::vector<std::string>>& formats = std::nullopt);

  /// The format name that writes files with this extension (without its dot, in any letter
  /// case): a format with settings of its own ("tif" is "tiff"), else any the general writer
  /// writes; none for an extension no format writes.
  static std::optional<std::string> format_for_extension(std::string_view extension);
  /// Whether two format names write the same kind of file ("tiff" and "TIF", "tga" and "targa").
  static bool same_format(std::string_view a, std::string_view b);
  /// Every format name quarl writes: those with settings of their own, then the general writer's.
  static std::vector<std::string> format_names();

  /// The format name exactly as the caller spelled it.
  const std::string& image_io_format() const noexcept { return image_io_format_; }

 protected:
  void write(const std::filesystem::path& path, const ImageSequence& images,
             const IOWriteOptions& options) const override;
  void readback(const std::filesystem::path& path, const ImageSequence& images,
                const IOReadbackOptions& options) const override;

 private:
  std::string image_io_format_;
  std::unique_ptr<const ImageIOBackend> backend_;
};

/// The name under which the driver builds image IOs: an ImageIO for file paths and any image.
using AnyImageIO = ImageIO;

}  // namespace quarl
