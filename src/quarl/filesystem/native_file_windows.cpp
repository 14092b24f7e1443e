#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "quarl/filesystem/native_file.hpp"
#include "quarl/filesystem/temporary_files.hpp"

namespace quarl::native_file {
namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

// The handle behind `fd`, or INVALID_HANDLE_VALUE with errno set.
HANDLE handle_of(int fd) {
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) errno = EBADF;
  return file;
}

// A synchronous handle reads and writes at the offset given here; it moves the file position
// too, which no caller of read_at or write_at relies on.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// At most a gigabyte per call, which a DWORD holds.
DWORD call_size(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

}  // namespace

int open(const std::filesystem::path& path, int flags, int) {
  const int access_mode = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
  const DWORD access = access_mode == _O_RDONLY   ? GENERIC_READ
                       : access_mode == _O_WRONLY ? GENERIC_WRITE
                                                  : GENERIC_READ | GENERIC_WRITE;
  const bool create = (flags & _O_CREAT) != 0;
  const bool truncate = (flags & _O_TRUNC) != 0;
  const DWORD disposition = create && (flags & _O_EXCL) ? CREATE_NEW
                            : create && truncate        ? CREATE_ALWAYS
                            : create                    ? OPEN_ALWAYS
                            : truncate                  ? TRUNCATE_EXISTING
                                                        : OPEN_EXISTING;
  // Shared for deletion too, so that an interrupt can remove a half-written file while this
  // process still writes it, as unlink can on POSIX. Not inherited: a worker started meanwhile
  // must not hold our files open. A writer re-creating the temporary file that an interrupt is
  // removing must not leave it behind.
  std::optional<FileCreation> creation;
  if (create) creation.emplace();
  HANDLE file =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = ::GetLastError();
  creation.reset();
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_of(error);
    return -1;
  }
  const int fd =
      ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file),
                        _O_BINARY | (flags & (_O_APPEND | _O_RDONLY | _O_WRONLY | _O_RDWR)));
  if (fd < 0) {
    ::CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

int open_regular_for_reading(const std::filesystem::path& path) {
  const int fd = open(path, _O_RDONLY);
  if (fd < 0) return -1;
  // Consoles, pipes and devices open without waiting; only what lives on a disk is read.
  if (::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != FILE_TYPE_DISK) {
    ::_close(fd);
    return kNotRegularFile;
  }
  return fd;
}

int close(int fd) {
  return ::_close(fd);
}

std::FILE* fopen(const std::filesystem::path& path, const char* mode) {
  const std::string text(mode);
  const bool update = text.find('+') != std::string::npos;
  int flags = 0;
  switch (text.empty() ? 'r' : text[0]) {
    case 'w':
      flags = (update ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC;
      break;
    case 'a':
      flags = (update ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_APPEND;
      break;
    default:
      flags = update ? _O_RDWR : _O_RDONLY;
      break;
  }
  const int fd = open(path, flags);
  if (fd < 0) return nullptr;
  const std::string binary_mode = text.substr(0, 1) + (update ? "+b" : "b");
  std::FILE* file = ::_fdopen(fd, binary_mode.c_str());
  if (file == nullptr) ::_close(fd);
  return file;
}

std::int64_t write_some(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
  // No gathered write here: the first piece that holds anything, as one write would.
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    const auto size = static_cast<unsigned>(std::min<std::size_t>(piece.size(), INT_MAX));
    return ::_write(fd, piece.data(), size);
  }
  return 0;
}

std::int64_t read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  const HANDLE file = handle_of(fd);
  if (file == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED at = at_offset(offset);
  DWORD read = 0;
  if (!::ReadFile(file, buffer.data(), call_size(buffer.size()), &read, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = errno_of(error);
    return -1;
  }
  return static_cast<std::int64_t>(read);
}

std::int64_t write_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
  const HANDLE file = handle_of(fd);
  if (file == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED at = at_offset(offset);
  DWORD written = 0;
  if (!::WriteFile(file, data.data(), call_size(data.size()), &written, &at)) {
    errno = errno_of(::GetLastError());
    return -1;
  }
  return static_cast<std::int64_t>(written);
}

std::int64_t file_size(int fd) {
  const HANDLE file = handle_of(fd);
  if (file == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER bytes{};
  if (!::GetFileSizeEx(file, &bytes)) {
    errno = errno_of(::GetLastError());
    return -1;
  }
  return static_cast<std::int64_t>(bytes.QuadPart);
}

}  // namespace quarl::native_file
#endif
