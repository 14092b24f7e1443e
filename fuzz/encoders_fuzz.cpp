// Feeds arbitrary bytes through our file encoders and holds each to the library encoder it
// replaced, byte for byte: LZW strips against libtiff's (one to five strips, which our encoder
// walks side by side when they are short enough), whole TIFF files against FreeImage's
// TIFF_DEFAULT and run-length TGA files against FreeImage's TARGA_SAVE_RLE. The first bytes
// choose the encoder and the image's shape; the rest, repeated, are its samples. A difference
// aborts, as do crashes and sanitizer findings.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarl/core/image/io/backend/freeimage.hpp"
#include "quarl/core/image/io/tga/writer.hpp"
#include "quarl/core/image/io/tiff/writer.hpp"

namespace {

using quarl::PixelArray;
using quarl::SampleType;

// The input, read from the front; past its end it reads as zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::span<const std::uint8_t> rest() const { return {data_ + at_, size_ - at_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void require_same(std::span<const std::uint8_t> ours, std::span<const std::uint8_t> theirs,
                  const char* what) {
  if (ours.size() == theirs.size() && std::memcmp(ours.data(), theirs.data(), ours.size()) == 0) {
    return;
  }
  std::size_t at = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
  std::fprintf(stderr,
               "%s: %zu bytes written where the library writes %zu, first difference at %zu\n",
               what, ours.size(), theirs.size(), at);
  if (const char* dump = std::getenv("QUARL_FUZZ_DUMP")) {
    for (const auto& [bytes, suffix] : {std::pair{ours, ".ours"}, std::pair{theirs, ".theirs"}}) {
      if (std::FILE* file = std::fopen((std::string(dump) + suffix).c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
      }
    }
  }
  std::abort();
}

// `count` bytes: the samples repeated over and over (zeros when there are none).
std::vector<std::uint8_t> repeated(std::span<const std::uint8_t> samples, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count && !samples.empty(); ++i)
    bytes[i] = samples[i % samples.size()];
  return bytes;
}

struct BitmapUnloader {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

unsigned DLL_CALLCONV read_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}

unsigned DLL_CALLCONV write_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle)));
}

int DLL_CALLCONV seek_file(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}

long DLL_CALLCONV tell_file(fi_handle handle) {
  return std::ftell(static_cast<std::FILE*>(handle));
}

// What FreeImage writes for `samples` with `flags`, from a bitmap made as quarl made them for it:
// bottom row first, 8-bit colour in its BGR(A) order, a grey palette for 8-bit grey.
std::vector<std::uint8_t> freeimage_file(const PixelArray& samples, FREE_IMAGE_FORMAT format,
                                         int flags) {
  static const FREE_IMAGE_TYPE kUint16[] = {FIT_UNKNOWN, FIT_UINT16, FIT_UNKNOWN, FIT_RGB16,
                                            FIT_RGBA16};
  static const FREE_IMAGE_TYPE kFloat[] = {FIT_UNKNOWN, FIT_FLOAT, FIT_UNKNOWN, FIT_RGBF,
                                           FIT_RGBAF};
  const std::size_t channels = samples.channels();
  const FREE_IMAGE_TYPE type = samples.type() == SampleType::uint8    ? FIT_BITMAP
                               : samples.type() == SampleType::uint16 ? kUint16[channels]
                                                                      : kFloat[channels];
  const std::size_t sample_bytes = quarl::sample_size(samples.type());
  const auto width = static_cast<int>(samples.width());
  const auto height = static_cast<int>(samples.height());
  const std::unique_ptr<FIBITMAP, BitmapUnloader> bitmap(
      FreeImage_AllocateT(type, width, height, static_cast<int>(8 * sample_bytes * channels)));
  const std::size_t row_bytes = samples.width() * channels * sample_bytes;
  for (int y = 0; y < height; ++y) {
    const auto* source = reinterpret_cast<const std::uint8_t*>(samples.bytes()) + y * row_bytes;
    BYTE* target = FreeImage_GetScanLine(bitmap.get(), height - 1 - y);
    std::memcpy(target, source, row_bytes);
    if (type == FIT_BITMAP && channels >= 3) {
      for (int x = 0; x < width; ++x) {
        BYTE* pixel = target + x * static_cast<int>(channels);
        const BYTE red = pixel[0];
        pixel[0] = pixel[2];
        pixel[2] = red;
      }
    }
  }
  if (type == FIT_BITMAP && channels == 1) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
    }
  }
  // Through a file, as quarl wrote them: where libtiff leaves a gap (before a directory on an
  // even offset) a file reads zero, but FreeImage's memory stream leaves what was there.
  const std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  if (!file) std::abort();
  FreeImageIO io{read_file, write_file, seek_file, tell_file};
  if (!FreeImage_SaveToHandle(format, bitmap.get(), &io, file.get(), flags)) std::abort();
  std::fseek(file.get(), 0, SEEK_END);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file.get())));
  std::rewind(file.get());
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) std::abort();
  return bytes;
}

PixelArray image(Input& input, SampleType type, std::size_t channels) {
  const std::size_t width = 1 + input.byte() % 160;
  const std::size_t height = 1 + input.byte() % 96;
  PixelArray samples(type, height, width, channels);
  const std::vector<std::uint8_t> bytes = repeated(input.rest(), samples.byte_size());
  std::memcpy(samples.bytes(), bytes.data(), bytes.size());
  return samples;
}

void fuzz_tiff(Input& input) {
  static const SampleType kTypes[] = {SampleType::uint8, SampleType::uint16, SampleType::float32};
  static const std::size_t kChannels[] = {1, 3, 4};
  const std::uint8_t choice = input.byte();
  const PixelArray samples = image(input, kTypes[choice % 3], kChannels[choice / 3 % 3]);
  const quarl::MemoryFile ours = quarl::tiff::encode(samples);
  require_same(ours.bytes(),
               quarl::tiff::encode(samples, quarl::tiff::StripCompressor::libtiff).bytes(),
               "TIFF against libtiff's strips");
  require_same(ours.bytes(), freeimage_file(samples, FIF_TIFF, TIFF_DEFAULT),
               "TIFF against FreeImage");
}

void fuzz_tga(Input& input) {
  static const std::size_t kChannels[] = {1, 3, 4};
  const PixelArray samples = image(input, SampleType::uint8, kChannels[input.byte() % 3]);
  require_same(quarl::tga::encode_rle(samples).bytes(),
               freeimage_file(samples, FIF_TARGA, TARGA_SAVE_RLE), "RLE TGA against FreeImage");
}

// Strips longer than 10000 bytes reach libtiff's ratio checks; float rows keep their bytes (no
// predictor), and rows of 8 KB or more make a strip each, so the strips are the input itself.
void fuzz_lzw(Input& input) {
  const std::size_t rows = 1 + input.byte() % 5;
  const std::size_t length = 1 + (std::size_t{input.byte()} << 8 | input.byte()) % 40000;
  PixelArray samples(SampleType::float32, rows, (length + 3) / 4, 1);
  const std::vector<std::uint8_t> bytes = repeated(input.rest(), samples.byte_size());
  std::memcpy(samples.bytes(), bytes.data(), bytes.size());
  require_same(quarl::tiff::encode(samples).bytes(),
               quarl::tiff::encode(samples, quarl::tiff::StripCompressor::libtiff).bytes(),
               "LZW strips against libtiff's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    quarl::prepare_freeimage();
    return true;
  }();
  (void)ready;
  Input input(data, size);
  switch (input.byte() % 3) {
    case 0:
      fuzz_tiff(input);
      break;
    case 1:
      fuzz_tga(input);
      break;
    default:
      fuzz_lzw(input);
      break;
  }
  return 0;
}
