// Opening and writing files by path whatever the platform's path encoding: wide-character calls
// and binary mode on Windows, so that no file name goes through a legacy code page and no byte
// is translated; the POSIX calls as they are elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

namespace quarl::native_file {

/// open(2) with `flags` (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...) and close-on-exec added
/// (not inherited by child processes on Windows, where binary mode is added as well, and the file
/// may be deleted while it is open, as on POSIX): the descriptor, or -1 with errno set.
int open(const std::filesystem::path& path, int flags, int mode = 0);

/// What `open_regular_for_reading` returns for a path that is not a regular file.
inline constexpr int kNotRegularFile = -2;

/// Opens `path` for reading when it is a regular file (links followed), without ever waiting on
/// a special file: a FIFO, a device or a console is refused as soon as it is seen. The
/// descriptor; -1 with errno set when opening failed; kNotRegularFile for anything but a file.
int open_regular_for_reading(const std::filesystem::path& path);

/// close(2): 0, or -1 with errno set.
int close(int fd);

/// std::fopen of `path` (`mode` as for fopen, "b" included where it matters), opened as `open`
/// opens: nullptr with errno set on failure.
std::FILE* fopen(const std::filesystem::path& path, const char* mode);

/// Writes from `pieces`, in order, as much as one call manages (writev(2) where it exists):
/// the number of bytes written, or -1 with errno set.
std::int64_t write_some(int fd, std::span<const std::span<const std::uint8_t>> pieces);

/// Reads into `buffer` from `offset` as much as one call manages, leaving the file position alone
/// where the system allows (pread(2)): the number of bytes read, 0 at the end of the file, or -1
/// with errno set.
std::int64_t read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

/// Writes from `data` at `offset` as much as one call manages, leaving the file position alone
/// where the system allows (pwrite(2)): the number of bytes written, or -1 with errno set.
std::int64_t write_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);

/// The size in bytes of the open file, or -1 with errno set.
std::int64_t file_size(int fd);

}  // namespace quarl::native_file
