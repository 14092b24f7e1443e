/*
 * Reads a whole PNG or APNG file into memory, walks its chunks once to check their order and note
 * where each frame's compressed data lies, and decodes one frame per call. For each frame the
 * noted pieces are wrapped into a standalone PNG stream that libpng pulls from through a callback.
 * The index holds spans into the file buffer, so that buffer must stay unchanged while frames are
 * still to be decoded. Frames come out at their own size, without being placed or blended on the
 * canvas. Damaged input ends in a ValueError that names the path.
 */
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/png/chunks.hpp"
#include "quarl/core/image/io/png/codec.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/native_file.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl::png {

namespace {

using Bytes = std::span<const std::uint8_t>;

// One image of the file: the default image of a plain PNG, or one APNG frame.
struct FrameInfo {
  // The frame's own size, which for an APNG frame may be smaller than the canvas given in IHDR.
  std::uint32_t width;
  std::uint32_t height;
  // Empty for a plain PNG; otherwise taken from the frame's fcTL chunk.
  std::optional<FrameDelay> delay;
  // The frame's zlib stream, in pieces: IDAT data, or fdAT data after the sequence number.
  std::vector<Bytes> data;
  // Offset of the chunk that introduced the frame, for messages.
  std::size_t offset;
};

// What one walk over the chunks learns; nothing is decoded yet.
struct FileIndex {
  // The 13 data bytes alone, without length, type and CRC, since FrameStream changes the size in
  // them and frames them anew.
  Bytes ihdr;
  // PLTE and tRNS chunks, whole, which every frame's standalone PNG needs too.
  std::vector<Bytes> shared_chunks;
  bool animated = false;
  std::vector<FrameInfo> frames;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
FileIndex index_file(Bytes file);
PixelArray decode_frame(const FileIndex& index, const FrameInfo& frame);

}  // namespace

struct Reader::State {
  std::filesystem::path path;
  std::vector<std::uint8_t> file;
  // Spans into `file`, so `file` is filled first and must not be resized or replaced afterwards.
  FileIndex index;
  std::size_t next = 0;
  std::optional<FrameDelay> last_delay;
};

Reader::Reader(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->file = read_file(path);
  // Only the indexing is wrapped: its messages know offsets but not the path, while those of
  // read_file already name it.
  try {
    state_->index = index_file(state_->file);
  } catch (const ValueError& error) {
    throw ValueError(quoted_form(path_to_utf8(path)) + ": " + error.what());
  }
}

Reader::~Reader() = default;

std::optional<PixelArray> Reader::next_frame() {
  State& state = *state_;
  if (state.next == state.index.frames.size()) return std::nullopt;
  // The position moves on before decoding, so after a damaged frame throws, the next call tries
  // the frame after it. `last_delay` changes only once a frame has been decoded.
  const std::size_t number = state.next++;
  const FrameInfo& frame = state.index.frames[number];
  try {
    PixelArray pixels = decode_frame(state.index, frame);
    state.last_delay = frame.delay;
    return pixels;
  } catch (const ValueError& error) {
    const std::string where =
        state.index.animated ? ": frame " + std::to_string(number) + ": " : std::string(": ");
    throw ValueError(quoted_form(path_to_utf8(state.path)) + where + error.what());
  }
}

std::optional<FrameDelay> Reader::last_delay() const {
  return state_->last_delay;
}

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  const auto fail = [&path](int error) {
    throw_os_error("Cannot read " + quoted_form(path_to_utf8(path)), error);
  };
  const int fd = native_file::open(path, O_RDONLY);
  if (fd < 0) fail(errno);
  struct stat info {};
  // One byte more than the file's size, so that the end shows without growing the buffer.
  const bool sized = ::fstat(fd, &info) == 0 && info.st_size > 0;
  // A file of 1000 bytes gets room for 1001: the first read can take all 1000, and the second,
  // asking for one byte, returns 0. Without a usable size the buffer starts at 65536 bytes and
  // doubles when full.
  std::vector<std::uint8_t> bytes(sized ? static_cast<std::size_t>(info.st_size) + 1 : 1 << 16);
  std::size_t used = 0;
  for (;;) {
    // There must be room left before each read, because a read of zero bytes returns 0 and would
    // pass for the end of the file.
    if (used == bytes.size()) bytes.resize(2 * bytes.size());
    const ::ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

std::string at(std::size_t offset) {
  return " at offset " + std::to_string(offset);
}

void expect_length(const Chunk& chunk, std::size_t length) {
  if (chunk.data.size() != length) {
    throw ValueError("chunk " + chunk_name(chunk.type) + at(chunk.offset) + " holds " +
                     std::to_string(chunk.data.size()) + " bytes instead of " +
                     std::to_string(length));
  }
}

// Walks the chunks once, checking the order rules of PNG and APNG, and records where each
// frame's data lies.
class Indexer {
 public:
  explicit Indexer(Bytes file) : file_(file) {}

  FileIndex operator()() {
    const auto chunks = parse_chunks(file_);
    const Chunk& ihdr = chunks.front();
    if (ihdr.type != chunk_type("IHDR")) {
      throw ValueError("the first chunk is " + chunk_name(ihdr.type) + ", not IHDR");
    }
    expect_length(ihdr, 13);
    index_.ihdr = ihdr.data;
    width_ = get_u32(ihdr.data.data());
    height_ = get_u32(ihdr.data.data() + 4);
    for (const Chunk& chunk : std::span(chunks).subspan(1)) visit(chunk);
    return finish();
  }

 private:
  void visit(const Chunk& chunk) {
    // The first other chunk after image data closes the run of IDAT chunks, whatever its type, so
    // IDAT, tEXt, IDAT is refused by on_idat.
    if (chunk.type != chunk_type("IDAT") && seen_idat_) idat_ended_ = true;
    switch (chunk.type) {
      case chunk_type("PLTE"):
      case chunk_type("tRNS"):
        if (!seen_idat_) {
          // The 12 extra bytes are the length, type and CRC fields around the data; the chunk goes
          // to libpng exactly as it stands in the file. Ancillary chunks other than tRNS never
          // reach libpng.
          index_.shared_chunks.push_back(file_.subspan(chunk.offset, 12 + chunk.data.size()));
        }
        break;
      case chunk_type("acTL"):
        on_actl(chunk);
        break;
      case chunk_type("fcTL"):
        on_fctl(chunk);
        break;
      case chunk_type("IDAT"):
        on_idat(chunk);
        break;
      case chunk_type("fdAT"):
        on_fdat(chunk);
        break;
      case chunk_type("IHDR"):
        throw ValueError("a second IHDR chunk" + at(chunk.offset));
      case chunk_type("IEND"):
        break;
      default:
        if (is_critical(chunk.type)) {
          throw ValueError("unknown critical chunk " + chunk_name(chunk.type) + at(chunk.offset));
        }
    }
  }

  void on_actl(const Chunk& chunk) {
    if (seen_idat_ || frame_count_) {
      throw ValueError("acTL chunk" + at(chunk.offset) + " after image data or another acTL");
    }
    expect_length(chunk, 8);
    // From here on the presence of a value, not the number, tells the other handlers that the file
    // is animated; the number itself is compared in finish().
    frame_count_ = get_u32(chunk.data.data());
    if (*frame_count_ == 0) {
      throw ValueError("acTL chunk" + at(chunk.offset) + " announces no frame");
    }
    index_.animated = true;
  }

  void on_fctl(const Chunk& chunk) {
    if (!frame_count_) return;  // Without acTL this is a plain PNG, whatever else it holds.
    expect_length(chunk, 26);
    const std::uint8_t* p = chunk.data.data();
    check_sequence(get_u32(p), chunk);
    const std::uint32_t width = get_u32(p + 4), height = get_u32(p + 8);
    // Held in 64 bits so that the sums below cannot wrap: x = 4294967295 with width 2 gives
    // 4294967297 and fails the check, where 32 bits would give 1 and pass.
    const std::uint64_t x = get_u32(p + 12), y = get_u32(p + 16);
    // An fcTL before the first IDAT makes the default image the first frame, and that must fill
    // the canvas. A second one before IDAT would leave the first without data, which finish()
    // refuses.
    const bool covers_default_image = !seen_idat_;
    const bool inside = width > 0 && height > 0 && x + width <= width_ && y + height <= height_;
    const bool whole = x == 0 && y == 0 && width == width_ && height == height_;
    // Bytes 24 and 25 are the disposal and blend operations; they are checked for range but not
    // kept.
    if (!inside || p[24] > 2 || p[25] > 1 || (covers_default_image && !whole)) {
      throw ValueError("fcTL chunk" + at(chunk.offset) + " describes an impossible frame");
    }
    index_.frames.push_back(
        {width, height, FrameDelay{get_u16(p + 20), get_u16(p + 22)}, {}, chunk.offset});
    frame_is_default_image_ = covers_default_image;
  }

  void on_idat(const Chunk& chunk) {
    if (idat_ended_) throw ValueError("IDAT chunks not consecutive" + at(chunk.offset));
    if (!seen_idat_) first_idat_ = chunk.offset;
    seen_idat_ = true;
    // In an animation whose first fcTL follows IDAT, the default image is not a frame, so neither
    // branch applies and its data is left out.
    if (!frame_count_) {
      default_image_.push_back(chunk.data);
    } else if (frame_is_default_image_) {
      index_.frames.back().data.push_back(chunk.data);
    }
  }

  void on_fdat(const Chunk& chunk) {
    if (!frame_count_) return;
    // Reached only with fewer than four bytes, so this call always throws; longer data is normal
    // here.
    if (chunk.data.size() < 4) expect_length(chunk, 4);
    check_sequence(get_u32(chunk.data.data()), chunk);
    if (!seen_idat_ || index_.frames.empty() || frame_is_default_image_) {
      throw ValueError("fdAT chunk" + at(chunk.offset) + " outside a frame");
    }
    // The first four bytes are the sequence number; what follows continues the zlib stream just as
    // IDAT data would.
    index_.frames.back().data.push_back(chunk.data.subspan(4));
  }

  // fcTL and fdAT chunks share one counter from 0, for example fcTL 0, fcTL 1, fdAT 2, so a lost,
  // repeated or reordered chunk shows at once.
  void check_sequence(std::uint32_t number, const Chunk& chunk) {
    if (number != next_sequence_) {
      throw ValueError("chunk " + chunk_name(chunk.type) + at(chunk.offset) +
                       " has sequence number " + std::to_string(number) + " instead of " +
                       std::to_string(next_sequence_));
    }
    ++next_sequence_;
  }

  FileIndex finish() {
    if (!seen_idat_) throw ValueError("no IDAT chunk");
    if (!frame_count_) {
      index_.frames.push_back(
          {width_, height_, std::nullopt, std::move(default_image_), first_idat_});
      // The move is spelled out because a returned member is not moved by itself; it leaves the
      // Indexer spent, good for one call only.
      return std::move(index_);
    }
    if (index_.frames.size() != *frame_count_) {
      throw ValueError("acTL announces " + std::to_string(*frame_count_) + " frames, but " +
                       std::to_string(index_.frames.size()) + " follow");
    }
    for (const FrameInfo& frame : index_.frames) {
      if (frame.data.empty()) {
        throw ValueError("frame of the fcTL chunk" + at(frame.offset) + " has no image data");
      }
    }
    return std::move(index_);
  }

  Bytes file_;
  FileIndex index_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::optional<std::uint32_t> frame_count_;
  std::uint32_t next_sequence_ = 0;
  bool seen_idat_ = false;
  bool idat_ended_ = false;
  bool frame_is_default_image_ = false;
  std::size_t first_idat_ = 0;
  std::vector<Bytes> default_image_;
};

FileIndex index_file(Bytes file) {
  return Indexer(file)();
}

// A standalone PNG of one frame as pieces, most pointing into the file: signature, IHDR with
// the frame's size, the shared chunks, one IDAT chunk per piece of the frame's data, IEND.
class FrameStream {
 public:
  // The size adds up the signature, 25 bytes of IHDR (12 + 13), 12 bytes around each data piece
  // and 12 of IEND: 8 + 25 + 24 + 12 = 69 for a frame in two pieces. A new kind of synthetic chunk
  // must be added to this sum, as add() does not check for room.
  FrameStream(const FileIndex& index, const FrameInfo& frame) {
    // Sized once, so pieces may point into it.
    synthetic_.resize(kSignature.size() + 25 + 12 * frame.data.size() + 12);
    add(kSignature);
    std::array<std::uint8_t, 13> ihdr{};
    // Keeps the bit depth, colour type and interlacing of the file; only the first eight bytes,
    // width and height, are replaced. The array is local, so its chunk has to be copied.
    std::copy(index.ihdr.begin(), index.ihdr.end(), ihdr.begin());
    put_u32(&ihdr[0], frame.width);
    put_u32(&ihdr[4], frame.height);
    add_chunk(chunk_type("IHDR"), ihdr, true);
    for (Bytes chunk : index.shared_chunks) pieces_.push_back(chunk);
    for (Bytes data : frame.data) {
      add_chunk(chunk_type("IDAT"), data, false);
      compressed_bytes_ += data.size();
    }
    add_chunk(chunk_type("IEND"), {}, true);
  }

  std::size_t compressed_bytes() const { return compressed_bytes_; }

  /// Copies the next `size` bytes to `out`; false when fewer remain.
  bool read(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      // The pieces before the end may already have been copied and consumed when this returns
      // false, so a failed read cannot be repeated.
      if (piece_ == pieces_.size()) return false;
      const Bytes piece = pieces_[piece_];
      const std::size_t count = std::min(size, piece.size() - offset_);
      std::memcpy(out, piece.data() + offset_, count);
      out += count;
      size -= count;
      offset_ += count;
      // Also steps over an empty piece, such as IEND's data: nothing is copied and offset 0 equals
      // its size.
      if (offset_ == piece.size()) {
        ++piece_;
        offset_ = 0;
      }
    }
    return true;
  }

 private:
  void add(Bytes bytes) {
    std::uint8_t* start = synthetic_.data() + used_;
    std::copy(bytes.begin(), bytes.end(), start);
    used_ += bytes.size();
    pieces_.push_back({start, bytes.size()});
  }

  // The chunk's data is copied into the synthetic bytes when `copy`, else referenced.
  void add_chunk(ChunkType type, Bytes data, bool copy) {
    std::array<std::uint8_t, 8> head{};
    put_u32(&head[0], static_cast<std::uint32_t>(data.size()));
    put_u32(&head[4], type);
    add(head);
    if (copy) {
      add(data);
    } else if (!data.empty()) {
      pieces_.push_back(data);
    }
    std::array<std::uint8_t, 4> crc{};
    // Computed afresh, because the CRC stored with an fdAT chunk covers another type and the
    // sequence number.
    put_u32(crc.data(), chunk_crc(type, data));
    add(crc);
  }

  std::vector<std::uint8_t> synthetic_;
  std::size_t used_ = 0;
  std::vector<Bytes> pieces_;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
  std::size_t compressed_bytes_ = 0;
};

// Everything one libpng decoding touches. libpng reports errors by longjmp, so it all lives here
// rather than in the frame that calls setjmp, and is released by the destructor on every path.
struct Decoding {
  explicit Decoding(FrameStream& stream_) : stream(stream_) {}
  // Works after a failed creation too, as libpng accepts null pointers here.
  ~Decoding() { png_destroy_read_struct(&png, &info, nullptr); }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  FrameStream& stream;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::optional<PixelArray> pixels;
  std::vector<png_bytep> rows;
  // A fixed buffer, so that the error handler needs no allocation before it jumps; longer texts
  // are cut to 255 characters.
  char message[256] = {};
};

// Must not return, since libpng cannot carry on after an error; the jump lands at the setjmp in
// run_libpng.
[[noreturn]] void on_libpng_error(png_structp png, png_const_charp message) {
  auto& decoding = *static_cast<Decoding*>(png_get_error_ptr(png));
  std::snprintf(decoding.message, sizeof decoding.message, "%s", message);
  png_longjmp(png, 1);
}

// Installed to keep libpng from printing its warnings to stderr.
void on_libpng_warning(png_structp, png_const_charp) {}

void read_from_stream(png_structp png, png_bytep out, std::size_t size) {
  auto& decoding = *static_cast<Decoding*>(png_get_io_ptr(png));
  if (!decoding.stream.read(out, size)) png_error(png, "image data ends early");
}

// Deflate expands at most about 1032 times; image data claiming more than that is damaged, and
// is refused before a hostile header makes us allocate gigabytes.
void check_plausible_size(const Decoding& decoding) {
  // Each row counts one filter byte besides its samples. An 8-bit RGB image of 10000 x 10000 needs
  // 10000 * 30001 = 300010000 bytes; divided by 1032 that is 290707, so fewer than 290643
  // compressed bytes are refused.
  const std::uint64_t stream_bytes =
      std::uint64_t{png_get_image_height(decoding.png, decoding.info)} *
      (1 + std::uint64_t{png_get_rowbytes(decoding.png, decoding.info)});
  if (stream_bytes / 1032 > decoding.stream.compressed_bytes() + 64) {
    throw ValueError("image data of " + std::to_string(decoding.stream.compressed_bytes()) +
                     " bytes is too short for a " +
                     std::to_string(png_get_image_width(decoding.png, decoding.info)) + " x " +
                     std::to_string(png_get_image_height(decoding.png, decoding.info)) + " image");
  }
}

void allocate(Decoding& decoding) {
  png_structp png = decoding.png;
  png_infop info = decoding.info;
  const std::size_t width = png_get_image_width(png, info);
  const std::size_t height = png_get_image_height(png, info);
  const std::size_t channels = png_get_channels(png, info);
  const SampleType type =
      png_get_bit_depth(png, info) == 16 ? SampleType::uint16 : SampleType::uint8;
  PixelArray& pixels = decoding.pixels.emplace(type, height, width, channels);
  const std::size_t stride = width * channels * sample_size(type);
  // The row pointers below lie `stride` bytes apart in the array, so if libpng wrote longer rows
  // they would run into the next row and, at the last, past the end.
  if (png_get_rowbytes(png, info) != stride) {
    throw ValueError("libpng returns rows of an unexpected layout");
  }
  decoding.rows.resize(height);
  auto* base = reinterpret_cast<png_bytep>(pixels.bytes());
  for (std::size_t y = 0; y < height; ++y) decoding.rows[y] = base + y * stride;
}

// Runs libpng over the stream; false after a libpng error, whose text is then in `message`.
// No object with a destructor may live in this function, since an error leaves it by longjmp.
bool run_libpng(Decoding& decoding) {
  // Has to precede the libpng calls below: an error in one of them returns here a second time with
  // a nonzero value. That path touches none of the locals set later.
  if (setjmp(png_jmpbuf(decoding.png))) return false;
  png_structp png = decoding.png;
  png_infop info = decoding.info;
  png_set_read_fn(png, &decoding, read_from_stream);
  png_read_info(png, info);
  // Needs the header that png_read_info has just parsed, and must come before allocate().
  check_plausible_size(decoding);
  // Samples as stored: only palette indices and grey below 8 bits become plain 8-bit samples.
  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  // A palette image comes out as RGB, or as RGBA when it has a tRNS chunk. For grey and RGB images
  // tRNS adds no channel.
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  } else if (bit_depth < 8) {
    // Spreads the values over the full range: the 2-bit sample 2 becomes 170.
    png_set_expand_gray_1_2_4_to_8(png);
  }
  // PNG stores 16-bit samples with the high byte first, so little-endian machines need the bytes
  // swapped.
  if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  // Settles the transforms asked for above; only after it do the channels, depth and row size that
  // allocate() reads describe the output rather than the file.
  png_read_update_info(png, info);
  allocate(decoding);
  png_read_image(png, decoding.rows.data());
  png_read_end(png, nullptr);
  return true;
}

PixelArray decode_frame(const FileIndex& index, const FrameInfo& frame) {
  FrameStream stream(index, frame);
  // Refers to `stream`, which is declared first and so outlives it.
  Decoding decoding(stream);
  decoding.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoding, on_libpng_error, on_libpng_warning);
  if (decoding.png) decoding.info = png_create_info_struct(decoding.png);
  // Failed creation counts as lack of memory, not bad data, so next_frame() lets it pass without
  // adding the path.
  if (!decoding.png || !decoding.info) throw std::bad_alloc();
  if (!run_libpng(decoding)) throw ValueError(std::string("libpng: ") + decoding.message);
  // Present whenever run_libpng returned true, since allocate() has then run to its end.
  return std::move(*decoding.pixels);
}

}  // namespace

}  // namespace quarl::png
