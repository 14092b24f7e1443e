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

std::FILE* fopen(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::int64_t write_some(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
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

std::int64_t file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  return info.st_size;
}

}  // namespace quarl::native_file
#endif
