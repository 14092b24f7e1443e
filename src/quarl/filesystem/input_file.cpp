#include "quarl/filesystem/input_file.hpp"

#include <cerrno>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/native_file.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {

std::vector<std::uint8_t> read_input_file(const std::filesystem::path& path) {
  const std::string shown = quoted_form(path_to_utf8(path));
  // A directory, a FIFO or a device is refused like any special file, never waited on.
  const int fd = native_file::open_regular_for_reading(path);
  if (fd == native_file::kNotRegularFile) {
    throw OSError("Cannot open " + shown + ": not a regular file");
  }
  if (fd < 0) throw_os_error("Cannot open " + shown, errno);
  struct Closer {
    int fd;
    ~Closer() { native_file::close(fd); }
  } closer{fd};

  const std::int64_t size = native_file::file_size(fd);
  if (size < 0) throw_os_error("Cannot read " + shown, errno);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t got = native_file::read_at(fd, done, std::span(bytes).subspan(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw_os_error("Cannot read " + shown, errno);
    // A file that shrank while it was read is taken as it ends now.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace quarl
