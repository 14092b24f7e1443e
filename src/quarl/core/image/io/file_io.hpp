// FileIO: the rules every file-based IO applies before it writes (keep existing files unless told
// otherwise, create parent directories) and the one way it writes: through a temporary file that
// replaces the target only when complete.
#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "quarl/core/image/image.hpp"
#include "quarl/core/image/image_sequence.hpp"
#include "quarl/core/image/io/io.hpp"

namespace quarl {

class FileIO : public IO {
 public:
  using IO::IO;

  /// Applies the existing-file rule and creates parent directories, then writes through the
  /// concrete IO. Returns false, touching nothing, when an existing regular file is kept.
  bool write_file(const std::filesystem::path& path, const ImageSequence& images,
                  const IOWriteOptions& options = IOWriteOptions{}) const;
  bool write_file(const std::filesystem::path& path, std::span<const AnyImage> images,
                  const IOWriteOptions& options = IOWriteOptions{}) const {
    return write_file(path, ImageSpan(images), options);
  }

  /// Verifies the file through the concrete IO; true when it holds exactly the images, an error
  /// on any difference.
  bool readback_file(const std::filesystem::path& path, const ImageSequence& images,
                     const IOReadbackOptions& options = IOReadbackOptions{}) const;
  bool readback_file(const std::filesystem::path& path, std::span<const AnyImage> images,
                     const IOReadbackOptions& options = IOReadbackOptions{}) const {
    return readback_file(path, ImageSpan(images), options);
  }

 protected:
  /// Writes the file; called only when the existing-file rule allows it. Must write through
  /// `write_atomically`.
  virtual void write(const std::filesystem::path& path, const ImageSequence& images,
                     const IOWriteOptions& options) const = 0;
  /// Verifies the file, raising on any difference.
  virtual void readback(const std::filesystem::path& path, const ImageSequence& images,
                        const IOReadbackOptions& options) const = 0;

  /// Calls `write_temporary` with the path of a new temporary file beside `target`, made with the
  /// permissions of a plain create, then renames it over `target`. On any failure, on
  /// SIGINT/SIGTERM meanwhile, and when a killed worker is reaped, the temporary file is removed
  /// and `target` is left untouched.
  static void write_atomically(
      const std::filesystem::path& target,
      const std::function<void(const std::filesystem::path& temporary)>& write_temporary);
};

/// "{quoted path}" as messages about an output file show it.
std::string path_repr(const std::filesystem::path& path);

}  // namespace quarl
