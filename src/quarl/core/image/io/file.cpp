/*
 * Applies the existing-file and parent-directory rules before a write, and provides the step that
 * builds an output under a temporary name and renames it into place. The rules read the stored
 * defaults overlaid with the caller's options, while the concrete write receives those options
 * unmerged.
 */
#include "quarl/core/image/io/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/temporary_files.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

// The mode a plain create would give a new file: 0666 less the process's umask.
mode_t plain_create_mode() {
  // The umask can only be read by setting it, so it is put back at once; the static keeps the
  // result for later calls. A umask of 022 gives 0644.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

bool FileIO::write_file(const fs::path& path, std::span<const AnyImage> images,
                        const IOWriteOptions& options) const {
  FileIOWriteOptions merged(*write_defaults());
  merged.merge(options, true);
  const bool overwrite = Options::rightmost<bool>(true, {merged.overwrite}).value();
  const bool mkdir_parents = Options::rightmost<bool>(false, {merged.mkdir_parents}).value();
  std::error_code error;
  if (!overwrite && fs::is_regular_file(path, error)) return false;
  if (mkdir_parents && path.has_parent_path()) fs::create_directories(path.parent_path());
  write(path, images, options);
  return true;
}

bool FileIO::readback_file(const fs::path& path, std::span<const AnyImage> images,
                           const IOReadbackOptions& options) const {
  readback(path, images, options);
  return true;
}

void FileIO::write_atomically(
    const fs::path& target, const std::function<void(const fs::path& temporary)>& write_temporary) {
  // Rename cannot cross file systems, so the temporary file shares the target's directory; a bare
  // "a.png" uses ".".
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const TemporaryFile file(directory);
  const fs::path& temporary = file.path();
  try {
    write_temporary(temporary);
    // Permissions are set before the rename, so the target never appears with other ones.
    if (::chmod(temporary.c_str(), plain_create_mode()) != 0) {
      throw_os_error("Cannot set permissions of " + quoted_form(temporary.native()), errno);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      throw_os_error("Cannot write " + quoted_form(target.native()), errno);
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

std::string path_repr(const fs::path& path) {
  return quoted_form(path.native());
}

}  // namespace quarl
