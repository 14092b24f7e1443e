#include "quarl/core/image/io/raw_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/native_file.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

// The image's raw bytes, which stay alive as long as `image` does.
ByteView raw_of(const AnyImage& image) {
  const auto* with_raw = dynamic_cast<const ImageWithRawData*>(image.get());
  if (with_raw == nullptr) throw TypeError("Raw output needs images that carry raw data");
  return with_raw->raw();
}

// Closes the descriptor on every path out of a call.
class FileDescriptor {
 public:
  /// Opens `path`; errors name `shown`, the output file when a temporary one is written.
  FileDescriptor(const fs::path& path, int flags, const fs::path& shown)
      : descriptor_(native_file::open(path, flags, 0)) {
    if (descriptor_ < 0) throw_os_error("Cannot open " + path_repr(shown), errno);
  }
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  /// Closes now, reporting a failed close (delayed write errors surface here).
  void close(const fs::path& path) {
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) throw_os_error("Cannot write " + path_repr(path), errno);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return descriptor_; }

 private:
  int descriptor_;
};

void write_all(int descriptor, const std::uint8_t* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_os_error("Cannot write " + path_repr(path), errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t read_up_to(int descriptor, std::uint8_t* data, std::size_t size, const fs::path& path) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(descriptor, data + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_os_error("Cannot read " + path_repr(path), errno);
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

}  // namespace

void RawIO::write(const fs::path& path, const ImageSequence& images, const IOWriteOptions&) const {
  for (std::size_t i = 0; i < images.size(); ++i) raw_of(images[i]);  // refuse before creating
  write_atomically(path, [&](const fs::path& temporary) {
    FileDescriptor file(temporary, O_WRONLY | O_TRUNC, path);
    for (std::size_t i = 0; i < images.size(); ++i) {
      const AnyImage image = images[i];
      const ByteView raw = raw_of(image);
      write_all(file.get(), raw.data(), raw.size(), path);
    }
    file.close(path);
  });
}

void RawIO::readback(const fs::path& path, const ImageSequence& images,
                     const IOReadbackOptions&) const {
  FileDescriptor file(path, O_RDONLY, path);
  const auto differs = [&] {
    return ValueError(path_repr(path) + ": Data differs from what is in the file");
  };
  Bytes buffer;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const AnyImage image = images[i];
    const ByteView raw = raw_of(image);
    buffer.resize(raw.size());
    const std::size_t got = read_up_to(file.get(), buffer.data(), raw.size(), path);
    if (got != raw.size() || ByteView(buffer) != raw) throw differs();
  }
  std::uint8_t extra;
  if (read_up_to(file.get(), &extra, 1, path) != 0) throw differs();
}

}  // namespace quarl
