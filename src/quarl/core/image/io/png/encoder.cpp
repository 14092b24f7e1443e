#include "quarl/core/image/io/png/encoder.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/png/chunks.hpp"
#include "quarl/core/image/io/png/filter.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/native_file.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl::png {

namespace {

// The levels chosen per image when none is asked for. A deeper search for matches pays on textures
// decoded from DXT blocks, whose 4 x 4 blocks repeat: level 2 makes them about 8 % smaller than
// level 1. Photographic content gains little from it, as its grain breaks long matches: level 2
// makes it about 6 % smaller but takes twice as long, and level 6 is no smaller than level 2.
// Together they write the corpus textures smaller than libpng's defaults, and 2 to 3 times as
// fast as level 6.
constexpr int kBlockPaletteLevel = 2;
constexpr int kPhotoLevel = 1;
constexpr int kMaxLevel = 12;

// Image data is split into chunks of at most this size, small enough for readers that buffer a
// whole chunk; the 12 bytes each chunk adds are lost in the noise.
constexpr std::size_t kDataChunkBytes = std::size_t{1} << 20;

// Bit depth and colour type of a sample layout, and the byte sizes that the filters work in.
struct Layout {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
  std::size_t pixel_bytes;
  std::size_t row_bytes;
};

// PNG colour type by channel count: grey, grey + alpha, truecolour, truecolour + alpha.
constexpr std::array<std::uint8_t, 5> kColourTypes{0xff, 0, 4, 2, 6};

Layout layout_of(const PixelArray& frame);
void check_frame_count(std::size_t count, const WriteSettings& settings);
struct FrameShape {
  SampleType type;
  std::size_t height;
  std::size_t width;
  std::size_t channels;
  friend bool operator==(const FrameShape&, const FrameShape&) = default;
};
FrameShape shape(const PixelArray& frame);
std::string shape_of(const FrameShape& shape);

// Frames that are all in hand.
class FramesInHand final : public FrameSource {
 public:
  explicit FramesInHand(std::span<const PixelArray* const> frames) : frames_(frames) {}
  std::size_t size() const override { return frames_.size(); }
  const PixelArray& frame(std::size_t index) override { return *frames_[index]; }

 private:
  std::span<const PixelArray* const> frames_;
};
std::optional<int> level_of(const WriteSettings& settings);
void load_row(const PixelArray& frame, std::size_t y, std::size_t row_bytes, std::uint8_t* row);
bool has_block_palette(const PixelArray& frame);

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// Allocating a compressor costs more than compressing a small image, so each thread keeps one
// per level for the life of the process.
libdeflate_compressor& compressor_for(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, kMaxLevel + 1>
      compressors;
  auto& compressor = compressors[static_cast<std::size_t>(level)];
  if (!compressor) {
    compressor.reset(libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();
  }
  return *compressor;
}

// A byte buffer that grows without zero-filling what will be overwritten anyway.
class Buffer {
 public:
  std::uint8_t* reserve(std::size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }
  std::uint8_t* data() noexcept { return data_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// The zlib stream of `input`, in `out`'s storage.
std::span<const std::uint8_t> deflate(libdeflate_compressor& compressor,
                                      std::span<const std::uint8_t> input, Buffer& out) {
  const std::size_t bound = libdeflate_zlib_compress_bound(&compressor, input.size());
  std::uint8_t* data = out.reserve(bound);
  const std::size_t size =
      libdeflate_zlib_compress(&compressor, input.data(), input.size(), data, bound);
  if (size == 0) throw RuntimeError("libdeflate could not compress PNG image data");
  return {data, size};
}

// Filters and compresses frames of one layout, reusing its buffers from frame to frame.
class FrameCompressor {
 public:
  /// `level`: the compression level, or nothing to choose one per frame.
  FrameCompressor(const Layout& layout, std::optional<int> level, RowFiltering filtering)
      : layout_(layout),
        level_(level),
        filtering_(filtering),
        filterer_(layout.row_bytes, layout.pixel_bytes) {}

  /// The zlib stream of the frame's image data; valid until the next call.
  std::span<const std::uint8_t> operator()(const PixelArray& frame) {
    const std::size_t stride = 1 + layout_.row_bytes;
    const std::size_t stream_bytes = layout_.height * stride;
    const bool block_palette =
        (!level_ || filtering_ == RowFiltering::automatic) && has_block_palette(frame);
    const int level = level_.value_or(block_palette ? kBlockPaletteLevel : kPhotoLevel);
    const bool unfiltered = leave_unfiltered(frame, level, block_palette);
    std::uint8_t* stream = filtered_.reserve(stream_bytes);
    filterer_.reset();
    for (std::size_t y = 0; y < layout_.height; ++y) {
      load_row(frame, y, layout_.row_bytes, filterer_.row());
      if (unfiltered) {
        filterer_.filter_none(stream + y * stride);
      } else {
        filterer_.filter_adaptive(stream + y * stride);
      }
    }
    return deflate(compressor_for(level), {stream, stream_bytes}, compressed_);
  }

 private:
  bool leave_unfiltered(const PixelArray& frame, int level, bool block_palette) {
    switch (filtering_) {
      case RowFiltering::none:
        return true;
      case RowFiltering::adaptive:
        return false;
      case RowFiltering::automatic:
        break;
    }
    // Stored data is as large whatever the filter, and leaving rows alone is cheapest.
    if (level == 0) return true;
    if (!block_palette) return false;
    // Small block-palette images nearly always compress smaller unfiltered, and for them a trial
    // would cost as much as the compression itself.
    constexpr std::size_t kSmallImageBytes = 32 * 1024;
    return layout_.height * layout_.row_bytes <= kSmallImageBytes ||
           unfiltered_compresses_better(frame);
  }

  // Unfiltered DXT textures usually compress about 10% smaller, but those made from smooth
  // pictures compress up to 25% smaller filtered. So both are tried on a sample at a fast level,
  // which ranks them as the whole image at the real level would: stripes of 8 rows, starting on
  // 4 x 4 block boundaries and spread over the image, an eighth of it up to 128 KiB.
  bool unfiltered_compresses_better(const PixelArray& frame) {
    constexpr std::size_t kStripeRows = 8, kMaxSampleBytes = 128 * 1024;
    constexpr int kTrialLevel = 1;
    const std::size_t stride = 1 + layout_.row_bytes;
    const std::size_t height = layout_.height;
    const std::size_t sample_bytes = std::min(height * stride / 8, kMaxSampleBytes);
    const std::size_t stripe_bytes = kStripeRows * stride;
    const std::size_t stripes =
        std::max<std::size_t>(1, (sample_bytes + stripe_bytes - 1) / stripe_bytes);
    const auto top_of = [&](std::size_t stripe) { return stripe * height / stripes / 4 * 4; };
    const auto bottom_of = [&](std::size_t stripe) {
      return std::min(top_of(stripe) + kStripeRows, height);
    };
    std::size_t sample_rows = 0;
    for (std::size_t stripe = 0; stripe < stripes; ++stripe) {
      sample_rows += bottom_of(stripe) - top_of(stripe);
    }
    // Room for the whole image too, which is filtered into the same buffer next.
    std::uint8_t* filtered =
        filtered_.reserve(std::max(2 * sample_rows, std::size_t{layout_.height}) * stride);
    std::uint8_t* unfiltered = filtered + sample_rows * stride;
    std::size_t rows = 0;
    for (std::size_t stripe = 0; stripe < stripes; ++stripe) {
      filterer_.reset();
      for (std::size_t y = top_of(stripe); y < bottom_of(stripe); ++y, ++rows) {
        load_row(frame, y, layout_.row_bytes, filterer_.row());
        unfiltered[rows * stride] = static_cast<std::uint8_t>(FilterType::none);
        std::memcpy(unfiltered + rows * stride + 1, filterer_.row(), layout_.row_bytes);
        filterer_.filter_adaptive(filtered + rows * stride);
      }
    }
    libdeflate_compressor& compressor = compressor_for(kTrialLevel);
    const std::size_t filtered_size =
        deflate(compressor, {filtered, rows * stride}, compressed_).size();
    const std::size_t unfiltered_size =
        deflate(compressor, {unfiltered, rows * stride}, compressed_).size();
    return unfiltered_size < filtered_size;
  }

  Layout layout_;
  std::optional<int> level_;
  RowFiltering filtering_;
  RowFilterer filterer_;
  Buffer filtered_;
  Buffer compressed_;
};

// Where a file's chunks go as they are made: kept in memory for `encode`, or written to the file
// at once for `write`, so that writing never holds the compressed data twice.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  /// One chunk whose data is `prefix` followed by `data`.
  virtual void chunk(ChunkType type, std::span<const std::uint8_t> prefix,
                     std::span<const std::uint8_t> data) = 0;
  void chunk(ChunkType type, std::span<const std::uint8_t> data) { chunk(type, {}, data); }
};

class MemorySink final : public ChunkSink {
 public:
  MemorySink() : bytes_(kSignature.begin(), kSignature.end()) {}
  void chunk(ChunkType type, std::span<const std::uint8_t> prefix,
             std::span<const std::uint8_t> data) override {
    append_chunk(bytes_, type, prefix, data);
  }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Small chunks gather in a buffer; image data goes from the compressor's buffer straight to the
// file, with the chunk framing around it in the same system call. The file is created by the
// first write, so that images refused before any data is made leave no file.
class FileSink final : public ChunkSink {
 public:
  FileSink(const std::filesystem::path& path, const std::filesystem::path& shown)
      : path_(path), shown_(shown), pending_(kSignature.begin(), kSignature.end()) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void chunk(ChunkType type, std::span<const std::uint8_t> prefix,
             std::span<const std::uint8_t> data) override {
    constexpr std::size_t kGathered = 64 * 1024;
    if (data.size() < kGathered) {
      append_chunk(pending_, type, prefix, data);
      return;
    }
    const std::size_t start = pending_.size();
    pending_.resize(start + 8);
    put_u32(pending_.data() + start, static_cast<std::uint32_t>(prefix.size() + data.size()));
    put_u32(pending_.data() + start + 4, type);
    pending_.insert(pending_.end(), prefix.begin(), prefix.end());
    std::array<std::uint8_t, 4> crc{};
    put_u32(crc.data(), chunk_crc(type, prefix, data));
    write_all({pending_, data, crc});
    pending_.clear();
  }

  /// Writes what is still gathered and closes the file.
  void finish() {
    write_all({pending_});
    pending_.clear();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail(errno);
  }

 private:
  void write_all(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    if (fd_ < 0) {
      fd_ = native_file::open(path_, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd_ < 0) fail(errno);
    }
    std::array<std::span<const std::uint8_t>, 3> vector{};
    std::size_t count = 0;
    for (const auto& piece : pieces) {
      if (!piece.empty()) vector[count++] = piece;
    }
    std::span<const std::uint8_t>* next = vector.data();
    while (count > 0) {
      const std::int64_t written = native_file::write_some(fd_, {next, count});
      if (written < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      // Step over what was written, which may end inside a piece.
      auto left = static_cast<std::size_t>(written);
      while (count > 0 && left >= next->size()) {
        left -= next->size();
        ++next;
        --count;
      }
      if (count > 0) *next = next->subspan(left);
    }
  }

  [[noreturn]] void fail(int error) const {
    throw_os_error("Cannot write " + quoted_form(path_to_utf8(shown_)), error);
  }

  std::filesystem::path path_;
  std::filesystem::path shown_;
  int fd_ = -1;
  std::vector<std::uint8_t> pending_;
};

void put_ihdr(ChunkSink& out, const Layout& layout) {
  std::array<std::uint8_t, 13> ihdr{};
  put_u32(&ihdr[0], layout.width);
  put_u32(&ihdr[4], layout.height);
  ihdr[8] = layout.bit_depth;
  ihdr[9] = layout.colour_type;
  // Compression method, filter method and interlace method all 0: deflate, adaptive, none.
  out.chunk(chunk_type("IHDR"), ihdr);
}

void put_actl(ChunkSink& out, std::size_t frame_count) {
  std::array<std::uint8_t, 8> actl{};
  put_u32(&actl[0], static_cast<std::uint32_t>(frame_count));
  put_u32(&actl[4], 0);  // num_plays: loop forever
  out.chunk(chunk_type("acTL"), actl);
}

void put_fctl(ChunkSink& out, std::uint32_t sequence, const Layout& layout,
              const FrameDelay& delay) {
  std::array<std::uint8_t, 26> fctl{};
  put_u32(&fctl[0], sequence);
  put_u32(&fctl[4], layout.width);
  put_u32(&fctl[8], layout.height);
  // x and y offsets stay 0: every frame covers the whole canvas.
  put_u16(&fctl[20], delay.numerator);
  put_u16(&fctl[22], delay.denominator);
  // dispose_op 0 (none) and blend_op 0 (source): each frame replaces the canvas as it is.
  out.chunk(chunk_type("fcTL"), fctl);
}

// The frame's zlib stream as IDAT chunks (the default image) or as fdAT chunks, each of which
// takes the next sequence number.
void put_image_data(ChunkSink& out, std::span<const std::uint8_t> data, bool default_image,
                    std::uint32_t& sequence) {
  do {
    const auto piece = data.first(std::min(data.size(), kDataChunkBytes));
    if (default_image) {
      out.chunk(chunk_type("IDAT"), piece);
    } else {
      std::array<std::uint8_t, 4> number{};
      put_u32(number.data(), sequence++);
      out.chunk(chunk_type("fdAT"), number, piece);
    }
    data = data.subspan(piece.size());
  } while (!data.empty());
}

// Every chunk after the signature, in file order. Frames are taken one at a time; each is
// compressed before the next is asked for.
void encode_chunks(FrameSource& frames, const WriteSettings& settings, RowFiltering filtering,
                   ChunkSink& out) {
  check_frame_count(frames.size(), settings);
  std::optional<FrameShape> first;
  std::optional<FrameCompressor> compress;
  std::optional<Layout> layout;
  std::uint32_t sequence = 0;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const PixelArray& frame = frames.frame(index);
    if (index == 0) {
      layout = layout_of(frame);
      first = shape(frame);
      compress.emplace(*layout, level_of(settings), filtering);
      put_ihdr(out, *layout);
      if (settings.animated) put_actl(out, frames.size());
    } else if (shape(frame) != *first) {
      throw ValueError("Animated PNG frame " + std::to_string(index) + " is " +
                       shape_of(shape(frame)) + ", unlike frame 0, which is " + shape_of(*first));
    }
    if (settings.animated) {
      put_fctl(out, sequence++, *layout, settings.delay.value_or(FrameDelay{}));
    }
    put_image_data(out, (*compress)(frame), index == 0, sequence);
  }
  out.chunk(chunk_type("IEND"), {});
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const PixelArray* const> frames,
                                 const WriteSettings& settings, RowFiltering filtering) {
  MemorySink out;
  FramesInHand source(frames);
  encode_chunks(source, settings, filtering, out);
  return std::move(out).take();
}

void write(const std::filesystem::path& path, std::span<const PixelArray* const> frames,
           const WriteSettings& settings) {
  FramesInHand source(frames);
  write(path, source, settings);
}

void write(const std::filesystem::path& path, FrameSource& frames, const WriteSettings& settings) {
  FileSink out(path, settings.shown_path.value_or(path));
  encode_chunks(frames, settings, RowFiltering::automatic, out);
  out.finish();
}

namespace {

Layout layout_of(const PixelArray& frame) {
  const bool integer = frame.type() == SampleType::uint8 || frame.type() == SampleType::uint16;
  if (!integer || frame.channels() < 1 || frame.channels() >= kColourTypes.size()) {
    throw ValueError("PNG cannot hold " + std::string(to_string(frame.type())) + " samples with " +
                     std::to_string(frame.channels()) + " channels");
  }
  constexpr std::size_t kMaxSide = 0x7fffffff;
  if (frame.width() < 1 || frame.height() < 1 || frame.width() > kMaxSide ||
      frame.height() > kMaxSide) {
    throw ValueError("PNG cannot hold an image of " + std::to_string(frame.width()) + " x " +
                     std::to_string(frame.height()) + " pixels");
  }
  const std::size_t sample_bytes = sample_size(frame.type());
  const std::size_t pixel_bytes = sample_bytes * frame.channels();
  return {static_cast<std::uint32_t>(frame.width()),
          static_cast<std::uint32_t>(frame.height()),
          static_cast<std::uint8_t>(8 * sample_bytes),
          kColourTypes[frame.channels()],
          pixel_bytes,
          pixel_bytes * frame.width()};
}

std::string shape_of(const FrameShape& shape) {
  return std::to_string(shape.height) + " x " + std::to_string(shape.width) + " x " +
         std::to_string(shape.channels) + " " + std::string(to_string(shape.type));
}

void check_frame_count(std::size_t count, const WriteSettings& settings) {
  if (count == 0) throw ValueError("A PNG file needs at least one image");
  if (count > 1 && !settings.animated) {
    throw ValueError("A PNG file holds one image, not " + std::to_string(count) +
                     "; several need an animated PNG");
  }
  // Frames and data chunks share one 31-bit sequence number.
  if (count > 0x1000000) {
    throw ValueError("Too many frames for an animated PNG: " + std::to_string(count));
  }
}

FrameShape shape(const PixelArray& frame) {
  return {frame.type(), frame.height(), frame.width(), frame.channels()};
}

std::optional<int> level_of(const WriteSettings& settings) {
  const std::optional<int> level = settings.compression_level;
  if (level && (*level < 0 || *level > kMaxLevel)) {
    throw ValueError("PNG compression level must be 0 to " + std::to_string(kMaxLevel) + ", not " +
                     std::to_string(*level));
  }
  return level;
}

void load_row(const PixelArray& frame, std::size_t y, std::size_t row_bytes, std::uint8_t* row) {
  if (frame.type() == SampleType::uint8) {
    std::memcpy(row, frame.samples<std::uint8_t>().data() + y * row_bytes, row_bytes);
    return;
  }
  // PNG stores 16-bit samples big-endian, whatever the host's order.
  const std::uint16_t* samples = frame.samples<std::uint16_t>().data() + y * (row_bytes / 2);
  for (std::size_t i = 0; i < row_bytes / 2; ++i) put_u16(row + 2 * i, samples[i]);
}

// At most four colours in a 4 x 4 block.
bool has_four_colours(const std::uint8_t* block, std::size_t stride, std::size_t pixel_bytes,
                      std::size_t colour_bytes) {
  std::array<std::uint32_t, 4> seen{};
  std::size_t count = 0;
  for (std::size_t y = 0; y < 4; ++y) {
    const std::uint8_t* pixel = block + y * stride;
    for (std::size_t x = 0; x < 4; ++x, pixel += pixel_bytes) {
      std::uint32_t colour = pixel[0];
      if (colour_bytes == 3) colour |= std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16;
      if (std::find(seen.begin(), seen.begin() + count, colour) != seen.begin() + count) continue;
      if (count == seen.size()) return false;
      seen[count++] = colour;
    }
  }
  return true;
}

// Whether nearly every 4 x 4 block holds at most four colours, as in textures decoded from DXT
// blocks, which may compress better unfiltered (see `unfiltered_compresses_better`). Alpha is
// left out, because DXT3 and DXT5 code it apart, with more levels. Up to 32 x 32 blocks spread
// over the image are tested, and the test stops at the first sign of photographic content, so it
// costs little next to compression.
bool has_block_palette(const PixelArray& frame) {
  if (frame.type() != SampleType::uint8 || frame.width() < 4 || frame.height() < 4) return false;
  constexpr std::size_t kGrid = 32;
  const std::size_t pixel_bytes = frame.channels();
  const std::size_t colour_bytes = pixel_bytes >= 3 ? 3 : 1;
  const std::size_t stride = frame.width() * pixel_bytes;
  const std::size_t block_columns = frame.width() / 4, block_rows = frame.height() / 4;
  const std::size_t row_step = std::max<std::size_t>(1, block_rows / kGrid);
  const std::size_t column_step = std::max<std::size_t>(1, block_columns / kGrid);
  const std::size_t tested =
      (block_rows + row_step - 1) / row_step * ((block_columns + column_step - 1) / column_step);
  const std::size_t allowed = tested / 100;
  const std::uint8_t* samples = frame.samples<std::uint8_t>().data();
  std::size_t mixed = 0;
  for (std::size_t row = 0; row < block_rows; row += row_step) {
    for (std::size_t column = 0; column < block_columns; column += column_step) {
      const std::uint8_t* block = samples + 4 * (row * stride + column * pixel_bytes);
      if (!has_four_colours(block, stride, pixel_bytes, colour_bytes) && ++mixed > allowed) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

}  // namespace quarl::png
