#include "quarl/core/image/io/backend/freeimage.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/backend/tiff_messages.hpp"
#include "quarl/core/image/io/file_io.hpp"
#include "quarl/filesystem/native_file.hpp"

namespace quarl {

namespace {

// Set by the first `initialize_freeimage_backends` of the process; never cleared.
bool freeimage_initialized = false;

// How our sample layouts map onto FreeImage bitmap types. 8-bit samples are FIT_BITMAP, whose
// pixels FreeImage keeps in BGR(A) order on little-endian machines; wider samples keep RGB(A).
struct BitmapLayout {
  SampleType type;
  std::size_t channels;
  FREE_IMAGE_TYPE image_type;
  unsigned bpp;
};

constexpr std::array<BitmapLayout, 9> kBitmapLayouts{{
    {SampleType::uint8, 1, FIT_BITMAP, 8},
    {SampleType::uint8, 3, FIT_BITMAP, 24},
    {SampleType::uint8, 4, FIT_BITMAP, 32},
    {SampleType::uint16, 1, FIT_UINT16, 16},
    {SampleType::uint16, 3, FIT_RGB16, 48},
    {SampleType::uint16, 4, FIT_RGBA16, 64},
    {SampleType::float32, 1, FIT_FLOAT, 32},
    {SampleType::float32, 3, FIT_RGBF, 96},
    {SampleType::float32, 4, FIT_RGBAF, 128},
}};

// Combinations that FreeImage accepts but mishandles: it does not check them and aborts the
// process while saving, so they are refused before FreeImage sees them.
struct KnownBadSave {
  FREE_IMAGE_FORMAT format;
  int flag;
  unsigned min_bpp;
};

constexpr std::array<KnownBadSave, 1> kKnownBadSaves{{
    {FIF_TARGA, TARGA_SAVE_RLE, 33},
}};

struct BitmapUnloader {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapUnloader>;

// Collects the messages that FreeImage and libtiff report during one library call, so that they
// go into the error of the file at hand. The library hooks are process-wide; one file is handled
// on one thread, so the innermost capture of the thread receives them, and without a capture they
// are dropped: no library message reaches the terminal on its own.
class LibraryMessages {
 public:
  LibraryMessages() : outer_(innermost_) { innermost_ = this; }
  ~LibraryMessages() { innermost_ = outer_; }
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

  static void add(std::string message);
  /// ": " and the kept messages joined by "; ", or nothing when there were none.
  std::string suffix() const;

 private:
  // The last messages say why a call failed; earlier ones are mostly noise such as unknown tags.
  static constexpr std::size_t kKept = 6;
  static inline thread_local LibraryMessages* innermost_ = nullptr;
  LibraryMessages* outer_;
  std::deque<std::string> messages_;
  std::size_t dropped_ = 0;
};

// The writers hand over a few kilobytes at a time; through the default buffer each of those
// would be a system call of its own.
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

// A FILE that reports write errors (a full disk) when it is closed.
class File {
 public:
  File(const std::filesystem::path& path, const char* mode)
      : file_(native_file::fopen(path, mode)) {}
  ~File() {
    if (file_) std::fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  explicit operator bool() const noexcept { return file_ != nullptr; }
  /// Buffers writes in `size` bytes of our own, before the first write.
  void buffer(std::size_t size);
  std::FILE* get() const noexcept { return file_; }
  /// Closes the file; the errno of a failed write or close, else 0.
  int close();

 private:
  std::unique_ptr<char[]> buffer_;  // outlives the FILE, which is closed first
  std::FILE* file_;
};

class FreeImageStoredImages : public StoredImages {
 public:
  FreeImageStoredImages(const std::filesystem::path& path, FREE_IMAGE_FORMAT format,
                        const std::string& format_name);
  std::optional<PixelArray> next() override;

 private:
  std::filesystem::path path_;
  FREE_IMAGE_FORMAT format_;
  std::string format_name_;
  File file_;
  bool loaded_ = false;
};

const BitmapLayout* layout_of(SampleType type, std::size_t channels);
void check_known_bad_save(const std::string& format_name, FREE_IMAGE_FORMAT format, unsigned bpp,
                          int flags, const Image& image);
// A bitmap and the pixels it wraps.
struct StagedBitmap {
  std::unique_ptr<BYTE[]> bits;
  Bitmap bitmap;
};

StagedBitmap to_bitmap(const PixelArray& samples, const BitmapLayout& layout);
std::optional<PixelArray> from_bitmap(FIBITMAP* bitmap);
FreeImageIO file_io();
void install_message_hooks();

}  // namespace

FreeImageBackend::FreeImageBackend(std::string format_name, FREE_IMAGE_FORMAT format)
    : ImageIOBackend(std::move(format_name)), format_(format) {
  prepare_freeimage();
}

bool FreeImageBackend::writable() const {
  return FreeImage_FIFSupportsWriting(format_);
}

bool FreeImageBackend::supports(SampleType type, std::size_t channels) const {
  const BitmapLayout* layout = layout_of(type, channels);
  if (!layout || !FreeImage_FIFSupportsExportType(format_, layout->image_type)) return false;
  return layout->image_type != FIT_BITMAP || FreeImage_FIFSupportsExportBPP(format_, layout->bpp);
}

int FreeImageBackend::flags(const Image& /*received*/,
                            const ImageIOWriteOptions& /*options*/) const {
  return 0;
}

void FreeImageBackend::encode(const WriteTarget& target, std::span<const AnyImage> received,
                              std::span<const PixelArray* const> samples,
                              const ImageIOWriteOptions& options) const {
  const PixelArray& image = *samples.front();
  const BitmapLayout& layout = *layout_of(image.type(), image.channels());
  const int save_flags = flags(*received.front(), options);
  check_known_bad_save(format_name(), format_, layout.bpp, save_flags, *received.front());
  const StagedBitmap staged = to_bitmap(image, layout);

  File file(target.temporary, "w+b");
  if (!file) throw_os_error("Cannot write " + path_repr(target.output), errno);
  file.buffer(kWriteBuffer);
  const LibraryMessages messages;
  FreeImageIO io = file_io();
  const bool saved =
      FreeImage_SaveToHandle(format_, staged.bitmap.get(), &io, file.get(), save_flags);
  if (const int error = file.close())
    throw_os_error("Cannot write " + path_repr(target.output), error);
  if (!saved) {
    throw ValueError("Cannot write " + path_repr(target.output) + " as " + format_name() +
                     messages.suffix());
  }
}

std::unique_ptr<StoredImages> FreeImageBackend::open(const std::filesystem::path& path) const {
  return std::make_unique<FreeImageStoredImages>(path, format_, format_name());
}

void prepare_freeimage() {
  static const bool prepared = [] {
    // The shared library readies its plugins when it is loaded; this covers a static build.
    // Built-in plugins only: on Windows, FALSE would load every "*.fip" library found beside
    // the executable or in its "plugins" folder, and change the current directory to look.
    FreeImage_Initialise(TRUE);
    install_message_hooks();
    return true;
  }();
  (void)prepared;
}

void initialize_freeimage_backends() {
  if (freeimage_initialized) return;
  prepare_freeimage();
  freeimage_initialized = true;
}

void require_freeimage_initialized() {
  if (!freeimage_initialized) throw RuntimeError("ImageIO FreeImage backend was not initialized");
}

const FPPrecisionModifier& fp_force_32_bits() {
  static const FPPrecisionModifier modifier(32, 32);
  return modifier;
}

namespace {

void LibraryMessages::add(std::string message) {
  LibraryMessages* capture = innermost_;
  if (!capture) return;
  while (!message.empty() && (message.back() == '\n' || message.back() == '.')) message.pop_back();
  capture->messages_.push_back(std::move(message));
  if (capture->messages_.size() > kKept) {
    capture->messages_.pop_front();
    ++capture->dropped_;
  }
}

std::string LibraryMessages::suffix() const {
  if (messages_.empty()) return {};
  std::string text = ": ";
  if (dropped_ != 0) text += "(" + std::to_string(dropped_) + " earlier messages) ";
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i != 0) text += "; ";
    text += messages_[i];
  }
  return text;
}

void File::buffer(std::size_t size) {
  buffer_ = std::make_unique_for_overwrite<char[]>(size);
  std::setvbuf(file_, buffer_.get(), _IOFBF, size);
}

int File::close() {
  const bool failed = std::ferror(file_) != 0;
  const int saved_errno = errno;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return errno != 0 ? errno : EIO;
  if (failed) return saved_errno != 0 ? saved_errno : EIO;
  return 0;
}

FreeImageStoredImages::FreeImageStoredImages(const std::filesystem::path& path,
                                             FREE_IMAGE_FORMAT format,
                                             const std::string& format_name)
    : path_(path), format_(format), format_name_(format_name), file_(path, "rb") {
  if (!file_) throw_os_error("Cannot read " + path_repr(path_), errno);
}

// FreeImage reads one image per file: the first call hands it out, the next says there is no more.
std::optional<PixelArray> FreeImageStoredImages::next() {
  if (loaded_) return std::nullopt;
  loaded_ = true;
  const LibraryMessages messages;
  FreeImageIO io = file_io();
  const Bitmap bitmap(FreeImage_LoadFromHandle(format_, &io, file_.get(), 0));
  if (!bitmap) {
    throw ValueError("Cannot read " + path_repr(path_) + " as " + format_name_ + messages.suffix());
  }
  std::optional<PixelArray> samples = from_bitmap(bitmap.get());
  if (!samples) throw ValueError(path_repr(path_) + ": Data type differs from what is in the file");
  return samples;
}

const BitmapLayout* layout_of(SampleType type, std::size_t channels) {
  for (const BitmapLayout& layout : kBitmapLayouts) {
    if (layout.type == type && layout.channels == channels) return &layout;
  }
  return nullptr;
}

const BitmapLayout* layout_of(FREE_IMAGE_TYPE image_type, unsigned bpp) {
  for (const BitmapLayout& layout : kBitmapLayouts) {
    if (layout.image_type == image_type && layout.bpp == bpp) return &layout;
  }
  return nullptr;
}

void check_known_bad_save(const std::string& format_name, FREE_IMAGE_FORMAT format, unsigned bpp,
                          int flags, const Image& image) {
  for (const KnownBadSave& bad : kKnownBadSaves) {
    if (bad.format == format && (flags & bad.flag) == bad.flag && bpp >= bad.min_bpp) {
      throw ValueError("Format " + format_name + " cannot hold " +
                       std::string(to_string(image.data_type())) + " " +
                       std::string(to_string(image.channels())) + " images");
    }
  }
}

int checked_dimension(std::size_t value) {
  if (value == 0 || value > static_cast<std::size_t>(INT_MAX)) {
    throw ValueError("Image size " + std::to_string(value) + " does not fit a FreeImage bitmap");
  }
  return static_cast<int>(value);
}

// Our row 0 is the top row; FreeImage bitmaps are stored bottom-up.
template <std::size_t Channels>
void rgb_to_bitmap_order(const std::uint8_t* source, BYTE* target, std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, source += Channels, target += Channels) {
    target[FI_RGBA_RED] = source[0];
    target[FI_RGBA_GREEN] = source[1];
    target[FI_RGBA_BLUE] = source[2];
    if constexpr (Channels == 4) target[FI_RGBA_ALPHA] = source[3];
  }
}

template <std::size_t Channels>
void bitmap_order_to_rgb(const BYTE* source, std::uint8_t* target, std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, source += Channels, target += Channels) {
    target[0] = source[FI_RGBA_RED];
    target[1] = source[FI_RGBA_GREEN];
    target[2] = source[FI_RGBA_BLUE];
    if constexpr (Channels == 4) target[3] = source[FI_RGBA_ALPHA];
  }
}

// A bitmap over pixels we allocate: FreeImage would zero a bitmap of its own, only for every
// byte to be overwritten at once. The bitmap goes before its pixels.
StagedBitmap to_bitmap(const PixelArray& samples, const BitmapLayout& layout) {
  const int width = checked_dimension(samples.width());
  const int height = checked_dimension(samples.height());
  const std::size_t row_bytes = samples.width() * samples.channels() * sample_size(samples.type());
  // Rows start on 4-byte boundaries, as in the bitmaps FreeImage allocates itself.
  const std::size_t pitch = (row_bytes + 3) & ~std::size_t{3};
  if (pitch > static_cast<std::size_t>(INT_MAX)) {
    throw ValueError("Image width " + std::to_string(width) + " does not fit a FreeImage bitmap");
  }
  StagedBitmap staged;
  staged.bits = std::make_unique_for_overwrite<BYTE[]>(pitch * samples.height());
  BYTE* const bits = staged.bits.get();
  for (int y = 0; y < height; ++y) {
    const auto* source = reinterpret_cast<const std::uint8_t*>(samples.bytes()) + y * row_bytes;
    BYTE* target = bits + static_cast<std::size_t>(height - 1 - y) * pitch;
    if (layout.bpp == 24 && layout.image_type == FIT_BITMAP) {
      rgb_to_bitmap_order<3>(source, target, samples.width());
    } else if (layout.bpp == 32 && layout.image_type == FIT_BITMAP) {
      rgb_to_bitmap_order<4>(source, target, samples.width());
    } else {
      std::memcpy(target, source, row_bytes);
    }
    std::memset(target + row_bytes, 0, pitch - row_bytes);
  }
  staged.bitmap.reset(FreeImage_ConvertFromRawBitsEx(
      FALSE, bits, layout.image_type, width, height, static_cast<int>(pitch), layout.bpp,
      FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE));
  if (!staged.bitmap) {
    throw ValueError("Cannot allocate a " + std::to_string(width) + " x " + std::to_string(height) +
                     " bitmap");
  }
  if (layout.image_type == FIT_BITMAP && layout.bpp == 8) {
    RGBQUAD* palette = FreeImage_GetPalette(staged.bitmap.get());
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
      palette[i].rgbReserved = 0;
    }
  }
  return staged;
}

// An 8-bit bitmap holds palette indices. Mapped through the palette, it is a grey image when the
// palette is grey (as FreeImage loads every 8-bit grey file), else RGB, or RGBA with a
// transparency table.
PixelArray from_palette_bitmap(FIBITMAP* bitmap) {
  const std::size_t width = FreeImage_GetWidth(bitmap);
  const std::size_t height = FreeImage_GetHeight(bitmap);
  const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  const unsigned colours = palette ? FreeImage_GetColorsUsed(bitmap) : 0;
  std::array<std::array<std::uint8_t, 4>, 256> entries{};
  bool grey = true;
  for (unsigned i = 0; i < 256; ++i) {
    const RGBQUAD colour = i < colours ? palette[i] : RGBQUAD{0, 0, 0, 0};
    entries[i] = {colour.rgbRed, colour.rgbGreen, colour.rgbBlue, 255};
    grey = grey && colour.rgbRed == colour.rgbGreen && colour.rgbGreen == colour.rgbBlue;
  }
  const bool transparent = FreeImage_IsTransparent(bitmap);
  if (transparent) {
    const BYTE* alpha = FreeImage_GetTransparencyTable(bitmap);
    const int count = FreeImage_GetTransparencyCount(bitmap);
    for (int i = 0; i < count && i < 256; ++i) entries[i][3] = alpha[i];
  }
  const std::size_t channels = transparent ? 4 : grey ? 1 : 3;
  PixelArray samples(SampleType::uint8, height, width, channels);
  auto target = samples.samples<std::uint8_t>();
  for (std::size_t y = 0, o = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
    for (std::size_t x = 0; x < width; ++x) {
      const auto& entry = entries[row[x]];
      for (std::size_t c = 0; c < channels; ++c) target[o++] = entry[c];
    }
  }
  return samples;
}

std::optional<PixelArray> from_bitmap(FIBITMAP* bitmap) {
  const FREE_IMAGE_TYPE image_type = FreeImage_GetImageType(bitmap);
  const unsigned bpp = FreeImage_GetBPP(bitmap);
  if (image_type == FIT_BITMAP && bpp == 8) return from_palette_bitmap(bitmap);
  if (image_type == FIT_BITMAP && bpp != 24 && bpp != 32) {
    // 1-, 4- and 16-bit bitmaps, which some general formats load: widened to whole bytes.
    const Bitmap wider(FreeImage_IsTransparent(bitmap) ? FreeImage_ConvertTo32Bits(bitmap)
                                                       : FreeImage_ConvertTo24Bits(bitmap));
    if (!wider) return std::nullopt;
    return from_bitmap(wider.get());
  }
  const BitmapLayout* layout = layout_of(image_type, bpp);
  if (!layout) return std::nullopt;
  const std::size_t width = FreeImage_GetWidth(bitmap);
  const std::size_t height = FreeImage_GetHeight(bitmap);
  PixelArray samples(layout->type, height, width, layout->channels);
  const std::size_t row_bytes = width * layout->channels * sample_size(layout->type);
  for (std::size_t y = 0; y < height; ++y) {
    const BYTE* source = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
    auto* target = reinterpret_cast<std::uint8_t*>(samples.bytes()) + y * row_bytes;
    if (image_type == FIT_BITMAP && bpp == 24) {
      bitmap_order_to_rgb<3>(source, target, width);
    } else if (image_type == FIT_BITMAP && bpp == 32) {
      bitmap_order_to_rgb<4>(source, target, width);
    } else {
      std::memcpy(target, source, row_bytes);
    }
  }
  return samples;
}

unsigned DLL_CALLCONV read_stream(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}

unsigned DLL_CALLCONV write_stream(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  // One thread uses a file at a time: no lock per call.
#ifdef _WIN32
  // The MinGW C runtime has no unlocked write.
  return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle)));
#else
  return static_cast<unsigned>(
      ::fwrite_unlocked(buffer, size, count, static_cast<std::FILE*>(handle)));
#endif
}

int DLL_CALLCONV seek_stream(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}

long DLL_CALLCONV tell_stream(fi_handle handle) {
  return std::ftell(static_cast<std::FILE*>(handle));
}

// Our own streams, so that opening and writing errors carry their errno.
FreeImageIO file_io() {
  return FreeImageIO{read_stream, write_stream, seek_stream, tell_stream};
}

void DLL_CALLCONV on_freeimage_message(FREE_IMAGE_FORMAT /*format*/, const char* message) {
  LibraryMessages::add(message ? message : "");
}

void on_tiff_message(const char* module, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  LibraryMessages::add(module && *module ? std::string(module) + ": " + text : std::string(text));
}

// libtiff reports warnings (dozens of "unknown tag" lines per load) and errors to stderr by
// default, past FreeImage's message hook; its handlers are set where the library is present.
void install_message_hooks() {
  FreeImage_SetOutputMessage(on_freeimage_message);
  set_tiff_message_handlers(on_tiff_message);
}

}  // namespace

}  // namespace quarl
