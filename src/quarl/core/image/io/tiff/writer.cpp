#include "quarl/core/image/io/tiff/writer.hpp"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/tiff/lzw.hpp"
#include "quarl/core/image/io/tiff/predictor.hpp"

namespace quarl::tiff {

namespace {

// What FreeImage writes for each layout it is given. Alpha is marked as unassociated for integer
// samples only, and the predictor is used for integer samples only.
struct Layout {
  SampleType type;
  std::size_t channels;
  std::uint16_t sample_format;
  std::uint16_t photometric;
  bool alpha_marked;
  std::uint16_t predictor;
};

constexpr std::array<Layout, 9> kLayouts{{
    {SampleType::uint8, 1, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, false, PREDICTOR_HORIZONTAL},
    {SampleType::uint8, 3, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, false, PREDICTOR_HORIZONTAL},
    {SampleType::uint8, 4, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, true, PREDICTOR_HORIZONTAL},
    {SampleType::uint16, 1, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, false, PREDICTOR_HORIZONTAL},
    {SampleType::uint16, 3, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, false, PREDICTOR_HORIZONTAL},
    {SampleType::uint16, 4, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, true, PREDICTOR_HORIZONTAL},
    {SampleType::float32, 1, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, false, PREDICTOR_NONE},
    {SampleType::float32, 3, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, false, PREDICTOR_NONE},
    {SampleType::float32, 4, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, false, PREDICTOR_NONE},
}};

// FreeImage's bitmaps carry 72 dots per inch unless told otherwise.
constexpr double kDotsPerInch = 72.0;

const Layout* layout_of(SampleType type, std::size_t channels) {
  for (const Layout& layout : kLayouts) {
    if (layout.type == type && layout.channels == channels) return &layout;
  }
  return nullptr;
}

// The file libtiff writes into, and where it writes next.
struct Stream {
  MemoryFile file;
  std::uint64_t position = 0;
};

// What libtiff reports while one file is written, kept for the error that ends the write.
struct Messages {
  std::vector<std::string> errors;
  std::string suffix() const {
    std::string text;
    for (const std::string& error : errors) text += (text.empty() ? ": " : "; ") + error;
    return text;
  }
};

Stream& stream_of(thandle_t handle) {
  return *static_cast<Stream*>(handle);
}

tmsize_t read_stream(thandle_t handle, void* buffer, tmsize_t size) {
  Stream& stream = stream_of(handle);
  const auto bytes = stream.file.bytes();
  if (stream.position >= bytes.size() || size <= 0) return 0;
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(size), bytes.size() - stream.position);
  std::memcpy(buffer, bytes.data() + stream.position, count);
  stream.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_stream(thandle_t handle, void* buffer, tmsize_t size) {
  Stream& stream = stream_of(handle);
  if (size <= 0) return 0;
  stream.file.write_at(static_cast<std::size_t>(stream.position),
                       {static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(size)});
  stream.position += static_cast<std::uint64_t>(size);
  return size;
}

toff_t seek_stream(thandle_t handle, toff_t offset, int whence) {
  Stream& stream = stream_of(handle);
  if (whence == SEEK_CUR) offset += stream.position;
  if (whence == SEEK_END) offset += stream.file.size();
  stream.position = offset;
  return offset;
}

int close_stream(thandle_t /*handle*/) {
  return 0;
}

toff_t stream_size(thandle_t handle) {
  return stream_of(handle).file.size();
}

int map_stream(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) {
  return 0;
}

void unmap_stream(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

int on_error(TIFF* /*tiff*/, void* user_data, const char* module, const char* format,
             va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  static_cast<Messages*>(user_data)->errors.push_back(
      module && *module ? std::string(module) + ": " + text : std::string(text));
  return 1;
}

int on_warning(TIFF* /*tiff*/, void* /*user_data*/, const char* /*module*/, const char* /*format*/,
               va_list /*arguments*/) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

TiffHandle open(Stream& stream, Messages& messages) {
  const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, nullptr);
  // Classic TIFF in the host's byte order, as FreeImage asks for.
  return TiffHandle(TIFFClientOpenExt("", "w", &stream, read_stream, write_stream, seek_stream,
                                      close_stream, stream_size, map_stream, unmap_stream,
                                      options.get()));
}

// The tags in the order FreeImage sets them: libtiff's choice of rows per strip depends on what
// is set before it.
void set_tags(TIFF* tiff, const Layout& layout, std::uint32_t width, std::uint32_t height) {
  if (layout.alpha_marked) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const auto bits = static_cast<std::uint16_t>(8 * sample_size(layout.type));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sample_format);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(layout.channels));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
               TIFFDefaultStripSize(tiff, static_cast<std::uint32_t>(-1)));
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, kDotsPerInch);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, kDotsPerInch);
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, std::uint32_t{0});
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
}

// Readying the encoder's table costs more than compressing a small image, so each thread keeps
// one for the life of the process.
constexpr std::size_t kLanes = LzwEncoder::kLanes;

LzwEncoder& thread_encoder() {
  thread_local LzwEncoder encoder;
  return encoder;
}

// Compresses and writes the strips of one file in order, reusing its buffers from strip to strip.
// Our encoder takes several strips of one size at a time, which it compresses faster together.
class StripWriter {
 public:
  StripWriter(TIFF* tiff, const PixelArray& samples, const Layout& layout,
              std::uint32_t rows_per_strip)
      : tiff_(tiff),
        samples_(samples),
        layout_(layout),
        rows_per_strip_(rows_per_strip),
        row_bytes_(samples.width() * samples.channels() * sample_size(samples.type())),
        strip_bytes_(rows_per_strip * row_bytes_),
        strips_(std::make_unique_for_overwrite<std::uint8_t[]>(kLanes * strip_bytes_)),
        compressed_(std::make_unique_for_overwrite<std::uint8_t[]>(
            kLanes * LzwEncoder::bound(strip_bytes_))) {}

  /// Writes strip `index` and maybe the next ones; how many it wrote, or 0 when libtiff failed.
  std::uint32_t write(std::uint32_t index, StripCompressor compressor) {
    const std::size_t first_row = std::size_t{index} * rows_per_strip_;
    const std::size_t rows = std::min<std::size_t>(rows_per_strip_, samples_.height() - first_row);
    const std::size_t bytes = rows * row_bytes_;
    if (compressor == StripCompressor::libtiff) {
      // libtiff applies the predictor itself, to a copy.
      std::memcpy(strips_.get(), row(first_row), bytes);
      return TIFFWriteEncodedStrip(tiff_, index, strips_.get(), static_cast<tmsize_t>(bytes)) ==
                     static_cast<tmsize_t>(bytes)
                 ? 1
                 : 0;
    }
    const std::size_t left =
        (samples_.height() - first_row + rows_per_strip_ - 1) / rows_per_strip_;
    const std::size_t count = std::min(left, kLanes);
    std::array<LzwEncoder::Strip, kLanes> strips;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t from = first_row + k * rows_per_strip_;
      const std::size_t height = std::min<std::size_t>(rows_per_strip_, samples_.height() - from);
      std::uint8_t* const strip = strips_.get() + k * strip_bytes_;
      load(from, height, strip);
      strips[k] = {{strip, height * row_bytes_},
                   compressed_.get() + k * LzwEncoder::bound(strip_bytes_)};
    }
    thread_encoder().encode({strips.data(), count});
    for (std::size_t k = 0; k < count; ++k) {
      if (!write_raw(index + static_cast<std::uint32_t>(k), strips[k].out, strips[k].size)) {
        return 0;
      }
    }
    return static_cast<std::uint32_t>(count);
  }

 private:
  const std::uint8_t* row(std::size_t index) const {
    return reinterpret_cast<const std::uint8_t*>(samples_.bytes()) + index * row_bytes_;
  }

  bool write_raw(std::uint32_t index, std::uint8_t* data, std::size_t size) {
    return TIFFWriteRawStrip(tiff_, index, data, static_cast<tmsize_t>(size)) ==
           static_cast<tmsize_t>(size);
  }

  // The rows as the file stores them: differenced when the predictor is on. 16-bit samples keep
  // the host's byte order, which is the file's.
  void load(std::size_t first, std::size_t count, std::uint8_t* strip) const {
    if (layout_.predictor == PREDICTOR_NONE) {
      std::memcpy(strip, row(first), count * row_bytes_);
      return;
    }
    const std::size_t row_samples = samples_.width() * samples_.channels();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* source = row(first + i);
      std::uint8_t* target = strip + i * row_bytes_;
      if (layout_.type == SampleType::uint8) {
        difference_row(source, target, row_samples, layout_.channels);
      } else {
        difference_row(reinterpret_cast<const std::uint16_t*>(source),
                       reinterpret_cast<std::uint16_t*>(target), row_samples, layout_.channels);
      }
    }
  }

  TIFF* tiff_;
  const PixelArray& samples_;
  const Layout& layout_;
  std::uint32_t rows_per_strip_;
  std::size_t row_bytes_;
  std::size_t strip_bytes_;
  std::unique_ptr<std::uint8_t[]> strips_;
  std::unique_ptr<std::uint8_t[]> compressed_;
};

std::uint32_t checked_dimension(std::size_t value) {
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    throw ValueError("Image size " + std::to_string(value) + " does not fit a TIFF file");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool supports(SampleType type, std::size_t channels) {
  return layout_of(type, channels) != nullptr;
}

MemoryFile encode(const PixelArray& samples, StripCompressor compressor) {
  const Layout* layout = layout_of(samples.type(), samples.channels());
  if (!layout) {
    throw ValueError("TIFF cannot hold " + std::string(to_string(samples.type())) + " samples in " +
                     std::to_string(samples.channels()) + " channels");
  }
  const std::uint32_t width = checked_dimension(samples.width());
  const std::uint32_t height = checked_dimension(samples.height());
  Stream stream{MemoryFile(samples.byte_size() / 2 + 4096)};
  Messages messages;
  const auto fail = [&](const char* what) {
    throw ValueError(std::string("Cannot ") + what + " a TIFF file" + messages.suffix());
  };
  TiffHandle tiff = open(stream, messages);
  if (!tiff) fail("start");
  set_tags(tiff.get(), *layout, width, height);

  std::uint32_t rows_per_strip = 0;
  TIFFGetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, height);
  StripWriter strips(tiff.get(), samples, *layout, rows_per_strip);
  const std::uint32_t count = (height + rows_per_strip - 1) / rows_per_strip;
  for (std::uint32_t index = 0; index < count;) {
    const std::uint32_t written = strips.write(index, compressor);
    if (written == 0) fail("write a strip of");
    index += written;
  }
  // The directory goes at the end, as closing would write it, but a failure shows here.
  if (!TIFFFlush(tiff.get())) fail("finish");
  tiff.reset();
  return std::move(stream.file);
}

}  // namespace quarl::tiff
