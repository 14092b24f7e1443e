// OpenEXR through the OpenEXR library itself: ZIP compression unless switched off; half floats
// stay half, single floats single. The file's scanlines are taken straight from the image's own
// pixels and read back into one array, so an image never has a second, wider copy.
#include <IexBaseExc.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/freeimage.hpp"
#include "quarl/core/image/io/file_io.hpp"
#include "quarl/filesystem/native_file.hpp"

namespace quarl {

namespace {

// Channel names by channel count: one grey channel, or red, green, blue and alpha.
constexpr std::array<const char*, 1> kGrey = {"Y"};
constexpr std::array<const char*, 4> kColour = {"R", "G", "B", "A"};

// An open file that closes itself; opened as the file layer opens files on either system.
class Descriptor {
 public:
  Descriptor(const std::filesystem::path& path, int flags)
      : fd_(native_file::open(path, flags, 0666)) {}
  ~Descriptor() {
    if (fd_ >= 0) native_file::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  /// Closes now: 0, or the errno of a failed close (a delayed write error).
  int close() {
    const int fd = std::exchange(fd_, -1);
    return native_file::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes go through a buffer of our own to positions of the file, since the library steps back
// to fill in the table of block offsets once the blocks are written. The first failure is kept
// with its errno, so that the error names the output file and the system's reason.
class FileOutput final : public Imf::OStream {
 public:
  FileOutput(int fd, const std::string& shown) : Imf::OStream(shown.c_str()), fd_(fd) {}

  void write(const char c[], int n) override {
    for (int done = 0; done < n;) {
      if (buffered_.size() == kBuffer) flush_or_throw();
      const int take = std::min(n - done, static_cast<int>(kBuffer - buffered_.size()));
      buffered_.insert(buffered_.end(), c + done, c + done + take);
      done += take;
    }
  }
  std::uint64_t tellp() override { return position_ + buffered_.size(); }
  void seekp(std::uint64_t pos) override {
    flush_or_throw();
    position_ = pos;
  }

  /// Writes what is buffered: 0, or the errno of the first write that failed.
  int finish() {
    flush();
    return error_;
  }
  int error() const noexcept { return error_; }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;

  void flush() {
    std::span<const std::uint8_t> left(reinterpret_cast<const std::uint8_t*>(buffered_.data()),
                                       buffered_.size());
    while (!left.empty() && error_ == 0) {
      const std::int64_t written = native_file::write_at(fd_, position_, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error_ = written < 0 ? errno : EIO;
        break;
      }
      position_ += static_cast<std::uint64_t>(written);
      left = left.subspan(static_cast<std::size_t>(written));
    }
    buffered_.clear();
  }
  void flush_or_throw() {
    flush();
    if (error_ != 0) throw Iex::IoExc("write failed");
  }

  int fd_;
  std::uint64_t position_ = 0;
  std::vector<char> buffered_;
  int error_ = 0;
};

// Reads from positions of the file, as the library asks.
class FileInput final : public Imf::IStream {
 public:
  FileInput(int fd, const std::string& shown, std::uint64_t size)
      : Imf::IStream(shown.c_str()), fd_(fd), size_(size) {}

  bool read(char c[], int n) override {
    if (n < 0 || position_ + static_cast<std::uint64_t>(n) > size_) {
      throw Iex::InputExc("unexpected end of file");
    }
    auto* out = reinterpret_cast<std::uint8_t*>(c);
    for (int done = 0; done < n;) {
      const std::int64_t got =
          native_file::read_at(fd_, position_, {out + done, static_cast<std::size_t>(n - done)});
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw Iex::InputExc("unexpected end of file");
      done += static_cast<int>(got);
      position_ += static_cast<std::uint64_t>(got);
    }
    return position_ < size_;
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t pos) override { position_ = pos; }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

std::span<const char* const> channel_names(std::size_t channels) {
  if (channels == 1) return kGrey;
  return std::span<const char* const>(kColour).first(channels);
}

Imf::PixelType pixel_type_of(SampleType type) {
  return type == SampleType::float16 ? Imf::HALF : Imf::FLOAT;
}

// Slices over the array's own samples: channel after channel, rows top to bottom.
Imf::FrameBuffer frame_buffer(const PixelArray& pixels) {
  const std::size_t sample = sample_size(pixels.type());
  const std::size_t pixel = sample * pixels.channels();
  const auto names = channel_names(pixels.channels());
  Imf::FrameBuffer buffer;
  for (std::size_t c = 0; c < names.size(); ++c) {
    // The library only reads through the pointer when writing.
    char* base = const_cast<char*>(reinterpret_cast<const char*>(pixels.bytes())) + c * sample;
    buffer.insert(names[c],
                  Imf::Slice(pixel_type_of(pixels.type()), base, pixel, pixel * pixels.width()));
  }
  return buffer;
}

int checked_side(std::size_t side) {
  if (side == 0 || side > static_cast<std::size_t>(INT_MAX)) {
    throw ValueError("Image size " + std::to_string(side) + " does not fit an OpenEXR file");
  }
  return static_cast<int>(side);
}

class ExrStoredImages : public StoredImages {
 public:
  explicit ExrStoredImages(const std::filesystem::path& path) : path_(path) {}
  std::optional<PixelArray> next() override;

 private:
  std::filesystem::path path_;
  bool loaded_ = false;
};

class ExrBackend : public ImageIOBackend {
 public:
  explicit ExrBackend(const std::string& format_name) : ImageIOBackend(format_name) {}

  bool supports(SampleType type, std::size_t channels) const override {
    const bool floating = type == SampleType::float16 || type == SampleType::float32;
    return floating && (channels == 1 || channels == 3 || channels == 4);
  }
  std::size_t max_images() const override { return 1; }
  bool honours_compress() const override { return true; }

 protected:
  void encode(const WriteTarget& target, std::span<const AnyImage> /*received*/,
              std::span<const PixelArray* const> samples,
              const ImageIOWriteOptions& options) const override;
  std::unique_ptr<StoredImages> open(const std::filesystem::path& path) const override {
    return std::make_unique<ExrStoredImages>(path);
  }
};

void ExrBackend::encode(const WriteTarget& target, std::span<const AnyImage> /*received*/,
                        std::span<const PixelArray* const> samples,
                        const ImageIOWriteOptions& options) const {
  const PixelArray& pixels = *samples.front();
  const int width = checked_side(pixels.width());
  const int height = checked_side(pixels.height());
  Imf::Header header(width, height);
  header.compression() = compression_enabled(options) ? Imf::ZIP_COMPRESSION : Imf::NO_COMPRESSION;
  for (const char* name : channel_names(pixels.channels())) {
    header.channels().insert(name, Imf::Channel(pixel_type_of(pixels.type())));
  }

  const std::string shown = path_repr(target.output);
  Descriptor file(target.temporary, O_WRONLY | O_CREAT | O_TRUNC);
  if (file.get() < 0) throw_os_error("Cannot write " + shown, errno);
  FileOutput stream(file.get(), shown);
  try {
    Imf::OutputFile out(stream, header);
    out.setFrameBuffer(frame_buffer(pixels));
    out.writePixels(height);
  } catch (const std::exception& error) {
    if (stream.error() != 0) throw_os_error("Cannot write " + shown, stream.error());
    throw ValueError("Cannot write " + shown + " as " + format_name() + ": " + error.what());
  }
  if (const int error = stream.finish()) throw_os_error("Cannot write " + shown, error);
  if (const int error = file.close()) throw_os_error("Cannot write " + shown, error);
}

// The one image of the file, in the sample type it is stored in; a layout that quarl does not
// write (other channels, mixed types) differs from anything it compares with.
std::optional<PixelArray> ExrStoredImages::next() {
  if (loaded_) return std::nullopt;
  loaded_ = true;
  const std::string shown = path_repr(path_);
  Descriptor file(path_, O_RDONLY);
  if (file.get() < 0) throw_os_error("Cannot read " + shown, errno);
  const std::int64_t size = native_file::file_size(file.get());
  if (size < 0) throw_os_error("Cannot read " + shown, errno);
  FileInput stream(file.get(), shown, static_cast<std::uint64_t>(size));
  try {
    Imf::InputFile in(stream);
    const Imath::Box2i window = in.header().dataWindow();
    const Imf::ChannelList& channels = in.header().channels();
    std::vector<std::string> names;
    std::optional<Imf::PixelType> type;
    bool mixed = false;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
      names.emplace_back(it.name());
      mixed = mixed || (type && *type != it.channel().type);
      type = it.channel().type;
    }
    const auto written_as = [&](std::span<const char* const> expected) {
      return std::is_permutation(names.begin(), names.end(), expected.begin(), expected.end());
    };
    std::size_t count = 0;
    for (const std::size_t candidate : {1, 3, 4}) {
      if (written_as(channel_names(candidate))) count = candidate;
    }
    if (mixed || count == 0 || (type != Imf::HALF && type != Imf::FLOAT)) {
      throw ValueError(shown + ": Data type differs from what is in the file");
    }
    const auto width = static_cast<std::size_t>(window.max.x - window.min.x + 1);
    const auto height = static_cast<std::size_t>(window.max.y - window.min.y + 1);
    PixelArray pixels(*type == Imf::HALF ? SampleType::float16 : SampleType::float32, height, width,
                      count);
    Imf::FrameBuffer buffer = frame_buffer(pixels);
    // The slices address the data window's origin.
    Imf::FrameBuffer shifted;
    for (auto it = buffer.begin(); it != buffer.end(); ++it) {
      Imf::Slice slice = it.slice();
      slice.base -= window.min.x * static_cast<std::ptrdiff_t>(slice.xStride) +
                    window.min.y * static_cast<std::ptrdiff_t>(slice.yStride);
      shifted.insert(it.name(), slice);
    }
    in.setFrameBuffer(shifted);
    in.readPixels(window.min.y, window.max.y);
    return pixels;
  } catch (const Error&) {
    throw;
  } catch (const std::exception& error) {
    throw ValueError("Cannot read " + shown + " as exr: " + error.what());
  }
}

}  // namespace

std::unique_ptr<ImageIOBackend> make_exr_backend(const std::string& format_name) {
  // EXR is readied with the FreeImage formats, as it always has been.
  require_freeimage_initialized();
  return std::make_unique<ExrBackend>(format_name);
}

}  // namespace quarl
