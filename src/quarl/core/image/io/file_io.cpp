#include "quarl/core/image/io/file_io.hpp"

#include <system_error>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/core/test_hold.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace fs = std::filesystem;

bool FileIO::write_file(const fs::path& path, const ImageSequence& images,
                        const IOWriteOptions& options) const {
  FileIOWriteOptions merged(*write_defaults());
  merged.merge(options, true);
  const bool overwrite = Options::rightmost<bool>(true, {merged.overwrite}).value();
  const bool mkdir_parents = Options::rightmost<bool>(false, {merged.mkdir_parents}).value();
  std::error_code error;
  if (!overwrite && fs::is_regular_file(path, error)) return false;
  if (mkdir_parents && path.has_parent_path()) {
    // The library's own message shows the path raw; ours shows it quoted, like every other.
    fs::create_directories(path.parent_path(), error);
    if (error) {
      throw OSError("Cannot create directory " + path_repr(path.parent_path()) + ": " +
                    error.message());
    }
  }
  write(path, images, options);
  return true;
}

bool FileIO::readback_file(const fs::path& path, const ImageSequence& images,
                           const IOReadbackOptions& options) const {
  readback(path, images, options);
  return true;
}

void FileIO::write_atomically(
    const fs::path& target, const std::function<void(const fs::path& temporary)>& write_temporary) {
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const TemporaryFile file(directory);
  const fs::path& temporary = file.path();
  try {
    write_temporary(temporary);
    // Test-only (QUARL_TEST_HOLD): a test can catch the run here, the output complete and not in
    // place.
    test_hold_point(kTestHoldBeforeRename);
    // Replaces an existing target in one step (MoveFileExW with replace on Windows).
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) throw OSError("Cannot write " + path_repr(target) + ": " + error.message());
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

std::string path_repr(const fs::path& path) {
  return quoted_form(path_to_utf8(path));
}

}  // namespace quarl
