/*
 * Owns one file descriptor and reads byte ranges at given offsets. The constructor records the
 * file's size, and append() checks each range against it before reading. A descriptor of -1 marks
 * an object that holds no file, as after a move.
 */
#include "quarl/vpk/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/native_file.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {

VpkFile::VpkFile(const std::filesystem::path& path)
    : fd_(native_file::open(path, O_RDONLY)), subject_(quoted_form(path_to_utf8(path))) {
  if (fd_ < 0) throw_os_error("Cannot open " + subject_, errno);
  const std::int64_t size = native_file::file_size(fd_);
  if (size < 0) {
    // close() may change errno, so the reason is saved first. The descriptor is closed here
    // because the destructor does not run when the constructor throws.
    const int error = errno;
    ::close(std::exchange(fd_, -1));
    throw_os_error("Cannot read " + subject_, error);
  }
  size_ = static_cast<std::uint64_t>(size);
}

VpkFile::~VpkFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 in the source, so that only one object closes the descriptor.
VpkFile::VpkFile(VpkFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), subject_(std::move(other.subject_)) {}

VpkFile& VpkFile::operator=(VpkFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    subject_ = std::move(other.subject_);
  }
  return *this;
}

void VpkFile::append(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& bytes,
                     std::string_view what) const {
  // Avoids computing offset + length, which could overflow. With a size of 100, offset 90 leaves
  // 10 bytes, and offset 100 or more leaves 0.
  const std::uint64_t available = offset < size_ ? size_ - offset : 0;
  if (length > available) throw_end_of_data(what, offset, length, available);
  const std::size_t start = bytes.size();
  bytes.resize(start + static_cast<std::size_t>(length));
  std::uint64_t done = 0;
  while (done < length) {
    const std::span<std::uint8_t> rest(bytes.data() + start + done,
                                       static_cast<std::size_t>(length - done));
    const std::int64_t got = native_file::read_at(fd_, offset + done, rest);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw_os_error("Cannot read " + subject_, errno);
    // The file shrank since it was opened.
    if (got == 0) throw_end_of_data(what, offset, length, done);
    // A short read only moves `done` forward; the next turn asks for the remaining bytes.
    done += static_cast<std::uint64_t>(got);
  }
}

void VpkFile::throw_end_of_data(std::string_view what, std::uint64_t offset, std::uint64_t wanted,
                                std::uint64_t available) const {
  throw EndOfDataError("End of data while reading " + std::string(what) + " at offset " +
                       std::to_string(offset) + " of " + subject_ + ": wanted " +
                       std::to_string(wanted) + " bytes, " + std::to_string(available) +
                       " available");
}

}  // namespace quarl
