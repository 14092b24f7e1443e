/*
 * Grows one buffer as an encoder appends or patches bytes, then writes the finished contents to
 * disk. Size never exceeds capacity as long as callers extend by no more than they asked tail for.
 */
#include "quarl/core/image/io/memory_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/filesystem/native_file.hpp"

namespace quarl {

MemoryFile::MemoryFile(std::size_t capacity)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

std::uint8_t* MemoryFile::tail(std::size_t count) {
  if (count > capacity_ - size_) {
    // Growth is by half, or more if the request needs it: size 90, capacity 100 and 20 more bytes
    // give 150, while 100 more give 190.
    const std::size_t capacity = std::max(size_ + count, capacity_ + capacity_ / 2);
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

void MemoryFile::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(tail(bytes.size()), bytes.data(), bytes.size());
  extend(bytes.size());
}

void MemoryFile::write_at(std::size_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > size_) {
    std::memset(tail(offset - size_), 0, offset - size_);
    size_ = offset;
  }
  // Bytes before the end are overwritten and the rest appended: with size 10, five bytes at offset
  // 8 replace two and add three.
  const std::size_t inside = std::min(bytes.size(), size_ - offset);
  if (inside != 0) std::memcpy(data_.get() + offset, bytes.data(), inside);
  append(bytes.subspan(inside));
}

void MemoryFile::save(const std::filesystem::path& path, const std::string& shown) const {
  const auto fail = [&](int error) { throw_os_error("Cannot write " + shown, error); };
  const int fd = native_file::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) fail(errno);
  std::span<const std::uint8_t> left = bytes();
  while (!left.empty()) {
    const std::span<const std::uint8_t> piece[] = {left};
    const std::int64_t written = native_file::write_some(fd, piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Closing may change errno, so the write's error is saved first.
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    // A write may take only part of the data; the loop continues with the remainder.
    left = left.subspan(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) fail(errno);
}

}  // namespace quarl
