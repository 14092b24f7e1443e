/*
 * A thin layer over the POSIX file calls, in which paths go to the system as their native bytes.
 * Results and errno come back as the system gave them, so a read or write may cover less than was
 * asked and the caller has to continue from there. A descriptor returned here belongs to the
 * caller until it is closed.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>

#include "quarl/filesystem/native_file.hpp"

namespace quarl::native_file {

int open(const std::filesystem::path& path, int flags, int mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int open_regular_for_reading(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; with it, the open returns at once and
  // fstat tells what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so the error of fstat is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return kNotRegularFile;
  }
  // O_NONBLOCK was needed for the open alone. F_SETFL replaces the status flags as a whole, so the
  // current ones are read first and just this bit is cleared.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int close(int fd) {
  return ::close(fd);
}

std::FILE* fopen(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::int64_t write_some(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
  // One call takes at most eight pieces: of ten, the last two are left out of the returned count,
  // like the rest of a short write.
  std::array<iovec, 8> vector{};
  std::size_t count = 0;
  for (const auto& piece : pieces) {
    if (count == vector.size()) break;
    vector[count++] = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
  }
  return ::writev(fd, vector.data(), static_cast<int>(count));
}

std::int64_t read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
}

std::int64_t write_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
  return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
}

std::int64_t file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  return info.st_size;
}

}  // namespace quarl::native_file
#endif
