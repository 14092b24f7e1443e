// Image file backends: the format-specific half of ImageIO. A backend says what its codec can
// hold, writes the images of one output file with its codec's settings and reads the file back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quarl/core/image/image.hpp"
#include "quarl/core/image/image_sequence.hpp"
#include "quarl/core/image/io/options.hpp"

namespace quarl {

/// The samples of one image as every codec takes them: height x width x 1 (grey), 3 (RGB) or 4
/// (RGBA), top row first. Refers to the image's cached pixels when they need no change.
class PreparedSamples {
 public:
  /// Refers to `cached`, which must outlive this object.
  explicit PreparedSamples(const PixelArray* cached) : samples_(cached) {}
  explicit PreparedSamples(PixelArray&& own) : samples_(std::move(own)) {}

  const PixelArray& array() const {
    if (const auto* cached = std::get_if<const PixelArray*>(&samples_)) return **cached;
    return std::get<PixelArray>(samples_);
  }

 private:
  std::variant<const PixelArray*, PixelArray> samples_;
};

/// The stored images of one open file, handed out one at a time so that a readback compares
/// each as it comes.
class StoredImages {
 public:
  virtual ~StoredImages() = default;
  /// The next stored image in the prepared layout, or nothing after the last one.
  virtual std::optional<PixelArray> next() = 0;
};

/// Where a write goes: the temporary file that is written, and the output file that it becomes,
/// which is the one messages name.
struct WriteTarget {
  const std::filesystem::path& temporary;
  const std::filesystem::path& output;
};

/// The format-specific work of ImageIO. Subclasses answer the capability queries and encode and
/// open files; the walk over the images, the checks and the comparison are shared.
class ImageIOBackend {
 public:
  virtual ~ImageIOBackend() = default;
  ImageIOBackend(const ImageIOBackend&) = delete;
  ImageIOBackend& operator=(const ImageIOBackend&) = delete;

  /// Writes every image, in order, into one file. Images the codec cannot hold fail with a
  /// ValueError before any pixel is computed.
  void write(const WriteTarget& target, const ImageSequence& images,
             const ImageIOWriteOptions& options) const;
  /// Compares the file with the images, one stored image at a time; a ValueError names the first
  /// difference.
  void readback(const std::filesystem::path& path, const ImageSequence& images,
                const ImageIOReadbackOptions& options) const;

  // Capability queries, answered without computing any pixel.

  /// Whether the codec can write files at all.
  virtual bool writable() const { return true; }
  /// Whether the codec stores samples of `type` with `channels` prepared channels (1, 3 or 4).
  virtual bool supports(SampleType type, std::size_t channels) const = 0;
  /// The most images one file holds.
  virtual std::size_t max_images() const = 0;
  /// Whether the codec takes the `compress` setting (lossless compression on or off).
  virtual bool honours_compress() const = 0;
  /// Whether the codec takes the `fps` setting (the frame delay of an animation).
  virtual bool honours_fps() const { return false; }

  /// The format name as the caller spelled it; messages show it.
  const std::string& format_name() const noexcept { return format_name_; }

  /// The samples of `image` in the prepared layout: "la" becomes L, L, L, A (the file holds RGBA),
  /// every other channel set passes unchanged.
  static PreparedSamples get_data(const Image& image);
  /// Channels of the prepared layout of a channel set.
  static std::size_t prepared_channels(ImageChannels channels);
  /// Same shape, same sample type, every sample equal (NaN equals NaN).
  static bool compare_data(const PixelArray& expected, const PixelArray& stored);

 protected:
  explicit ImageIOBackend(std::string format_name) : format_name_(std::move(format_name)) {}

  /// The image as the codec receives it; most codecs take every image as it is.
  virtual AnyImage postprocess(const AnyImage& image) const { return image; }
  /// Checks settings before any pixel is computed; a ValueError for settings the format refuses.
  virtual void check_options(const ImageIOWriteOptions& /*options*/) const {}
  /// Writes the prepared samples into `target.temporary`. `received` are the images as the caller
  /// gave them: some settings depend on their sample type.
  virtual void encode(const WriteTarget& target, std::span<const AnyImage> received,
                      std::span<const PixelArray* const> samples,
                      const ImageIOWriteOptions& options) const = 0;
  /// Writes every image of `images` into `target.temporary`. This one hands them all to `encode`
  /// at once, which suits formats of one image per file; a format of many overrides it to take
  /// one image at a time, so that no more than one image's samples are held.
  virtual void encode_sequence(const WriteTarget& target, const ImageSequence& images,
                               const ImageIOWriteOptions& options) const;
  /// Opens `path` for reading its stored images.
  virtual std::unique_ptr<StoredImages> open(const std::filesystem::path& path) const = 0;

 private:
  std::string format_name_;
};

/// The `compress` option read with its default: absent counts as on.
bool compression_enabled(const ImageIOWriteOptions& options);

// The backends, one file each. Each takes the format name as the caller spelled it.

/// Any format FreeImage knows by the file extension "." + name, written without settings.
/// A ValueError when FreeImage knows no such extension.
std::unique_ptr<ImageIOBackend> make_general_backend(const std::string& format_name);
std::unique_ptr<ImageIOBackend> make_png_backend(const std::string& format_name);
std::unique_ptr<ImageIOBackend> make_apng_backend(const std::string& format_name);
/// The FreeImage formats; a RuntimeError before `initialize_freeimage_backends` ran.
std::unique_ptr<ImageIOBackend> make_exr_backend(const std::string& format_name);
std::unique_ptr<ImageIOBackend> make_tga_backend(const std::string& format_name);
std::unique_ptr<ImageIOBackend> make_tiff_backend(const std::string& format_name);

/// Readies FreeImage in this process and marks its backends initialized; runs once per process.
void initialize_freeimage_backends();

/// The general writer's name of the kind of file a format name writes ("jpg" and "jpeg" are
/// one); none when it knows no such extension.
std::optional<std::string> general_format_identity(const std::string& format_name);
/// Whether the general writer writes files of this format name.
bool general_format_writable(const std::string& format_name);
/// Every extension the general writer writes, in lower case.
std::vector<std::string> general_format_names();

}  // namespace quarl
