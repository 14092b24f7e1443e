#include "quarl/core/image/io/tga/writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarl::tga {

namespace {

constexpr std::size_t kHeaderBytes = 18;
constexpr std::size_t kMaxSide = 0xffff;
// A packet holds 1 to 128 pixels: its count less one in seven bits, the top bit set for a run.
constexpr std::size_t kMaxPacket = 128;
constexpr std::uint8_t kRunBit = 0x80;
constexpr std::uint8_t kColourMapped = 9;
constexpr std::uint8_t kTrueColour = 10;
// The TGA 2.0 footer: no extension area, no developer directory, then the signature.
constexpr char kSignature[] = "TRUEVISION-XFILE.";
constexpr std::size_t kFooterBytes = 8 + sizeof kSignature;

void put_u16(std::uint8_t* out, std::size_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t* put_header(std::uint8_t* out, std::size_t width, std::size_t height,
                         std::size_t channels) {
  const bool grey = channels == 1;
  std::memset(out, 0, kHeaderBytes);
  out[1] = grey ? 1 : 0;
  out[2] = grey ? kColourMapped : kTrueColour;
  if (grey) {
    put_u16(out + 5, 256);  // palette entries
    out[7] = 24;            // bits per palette entry
  }
  put_u16(out + 12, width);
  put_u16(out + 14, height);
  out[16] = static_cast<std::uint8_t>(8 * channels);
  out[17] = channels == 4 ? 8 : 0;  // alpha bits; rows bottom up
  out += kHeaderBytes;
  if (grey) {
    for (unsigned level = 0; level < 256; ++level, out += 3) {
      out[0] = out[1] = out[2] = static_cast<std::uint8_t>(level);
    }
  }
  return out;
}

// One pixel as the file stores it: blue, green, red (and alpha) for colour.
template <std::size_t Channels>
void put_pixel(const std::uint8_t* pixel, std::uint8_t* out) {
  if constexpr (Channels == 1) {
    out[0] = pixel[0];
  } else if constexpr (Channels == 4) {
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    word = (word & 0xff00ff00u) | (word >> 16 & 0xffu) | (word & 0xffu) << 16;
    std::memcpy(out, &word, 4);
  } else {
    out[0] = pixel[2];
    out[1] = pixel[1];
    out[2] = pixel[0];
  }
}

// `pixels` to `readable` may be read, sixteen bytes at a time; so may the output be written
// beyond the pixels, which the bytes after them then overwrite.
template <std::size_t Channels>
std::uint8_t* put_pixels(const std::uint8_t* pixels, std::size_t count, std::uint8_t* out,
                         const std::uint8_t* readable) {
  if constexpr (Channels == 1) {
    std::memcpy(out, pixels, count);
    return out + count;
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  // Red and blue trade places: four RGBA pixels or five RGB pixels at a time, the last step
  // perhaps over the end.
  const auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto whole = static_cast<std::size_t>(readable - pixels) < 16
                         ? 0
                         : (static_cast<std::size_t>(readable - pixels) - 16) / Channels + 1;
  const std::size_t steps = std::min(count, whole);
  if constexpr (Channels == 4) {
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
    const __m128i low = _mm_set1_epi32(0xff);
    for (; i < steps; i += 4) {
      const __m128i v = load(pixels + 4 * i);
      const __m128i swapped = _mm_or_si128(_mm_and_si128(v, keep),
                                           _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                        _mm_slli_epi32(_mm_and_si128(v, low), 16)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), swapped);
    }
  } else {
    // Bytes 0, 3, 6, 9, 12 are red, 2, 5, 8, 11, 14 blue; the sixteenth byte, written as zero,
    // is the next pixel's, which the next step writes.
    const __m128i green = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const __m128i first = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
    const __m128i third = _mm_slli_si128(first, 2);
    for (; i < steps; i += 5) {
      const __m128i v = load(pixels + 3 * i);
      const __m128i swapped = _mm_or_si128(
          _mm_and_si128(v, green), _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), first),
                                                _mm_and_si128(_mm_slli_si128(v, 2), third)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), swapped);
    }
  }
#endif
  for (; i < count; ++i) put_pixel<Channels>(pixels + Channels * i, out + Channels * i);
  return out + Channels * count;
}

template <std::size_t Channels>
bool same(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a, b, Channels) == 0;
}

// Appends bits to a row's mask a word at a time, so that no step reads back a word that the step
// before it wrote.
class BitAppender {
 public:
  explicit BitAppender(std::uint64_t* words) : words_(words) {}

  /// The low `count` bits of `bits` (1 to 64; the bits above them clear).
  void put(std::uint64_t bits, unsigned count) {
    pending_ |= bits << held_;
    const unsigned total = held_ + count;
    if (total < 64) {
      held_ = total;
      return;
    }
    *words_++ = pending_;
    pending_ = held_ == 0 ? 0 : bits >> (64 - held_);
    held_ = total - 64;
  }

  /// Writes the last, partial word.
  void finish() { *words_ = pending_; }

 private:
  std::uint64_t* words_;
  std::uint64_t pending_ = 0;
  unsigned held_ = 0;
};

#if defined(__SSE2__)
// Bit j of entry i: bit 3j of i, for j from 0 to 3. Gathers the pixels' bits of three-byte pixels.
constexpr auto kEveryThirdBit = [] {
  std::array<std::uint8_t, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint8_t>((i & 1) | (i >> 2 & 2) | (i >> 4 & 4) | (i >> 6 & 8));
  }
  return table;
}();
#endif

// Bit x of a row's mask: whether pixel x equals pixel x + 1 (clear from the last pixel on). Runs
// of set bits are runs of equal pixels, whose ends bit scans find a word at a time.
class PairMask {
 public:
  /// Sets the bits of the `width` pixels of `row`.
  template <std::size_t Channels>
  void fill(const std::uint8_t* row, std::size_t width);

  /// Calls `run(first, last)` for each run of two or more equal pixels, first to last, in order.
  template <class Run>
  void for_each_run(Run&& run) const {
    std::size_t first = 0;
    bool inside = false;
    std::uint64_t before = 0;
    for (std::size_t word = 0; word < words_.size(); ++word) {
      // The bits where the mask changes: a run's first pixel, then its last.
      const std::uint64_t bits = words_[word];
      std::uint64_t changes = bits ^ (bits << 1 | before >> 63);
      before = bits;
      for (; changes != 0; changes &= changes - 1) {
        const std::size_t x = word * 64 + static_cast<std::size_t>(__builtin_ctzll(changes));
        if (inside) run(first, x);
        first = x;
        inside = !inside;
      }
    }
  }

 private:
  std::vector<std::uint64_t> words_;
};

template <std::size_t Channels>
void PairMask::fill(const std::uint8_t* row, std::size_t width) {
  words_.assign(width / 64 + 2, 0);
  BitAppender bits(words_.data());
  std::size_t x = 0;
#if defined(__SSE2__)
  const auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  // Sixteen pixels against the sixteen one pixel on; a pixel pairs where all its bytes do. The
  // loads reach the byte before pixel x + 17.
  for (; x + 17 <= width; x += 16) {
    const std::uint8_t* here = row + Channels * x;
    const std::uint8_t* next = here + Channels;
    if constexpr (Channels == 4) {
      // Four pixels per sixteen bytes, a pixel paired where its four bytes are.
      std::uint64_t paired = 0;
      for (std::size_t part = 0; part < 4; ++part) {
        const __m128i equal = _mm_cmpeq_epi32(load(here + 16 * part), load(next + 16 * part));
        paired |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(equal)))
                  << (4 * part);
      }
      bits.put(paired, 16);
    } else {
      std::uint64_t paired = 0;
      for (std::size_t part = 0; part < Channels; ++part) {
        const auto equal = static_cast<std::uint64_t>(static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(load(here + 16 * part), load(next + 16 * part)))));
        paired |= equal << (16 * part);
      }
      if constexpr (Channels == 3) {
        // Bit 3j of `all` is set when pixel j's three bytes are; gathered twelve bits at a time.
        const std::uint64_t all = paired & paired >> 1 & paired >> 2;
        paired = std::uint64_t{kEveryThirdBit[all & 0xfff]} |
                 std::uint64_t{kEveryThirdBit[all >> 12 & 0xfff]} << 4 |
                 std::uint64_t{kEveryThirdBit[all >> 24 & 0xfff]} << 8 |
                 std::uint64_t{kEveryThirdBit[all >> 36 & 0xfff]} << 12;
      }
      bits.put(paired, 16);
    }
  }
#endif
  for (; x + 1 < width; ++x)
    bits.put(same<Channels>(row + Channels * x, row + Channels * (x + 1)), 1);
  bits.finish();
}

template <std::size_t Channels>
std::uint8_t* put_raw(const std::uint8_t* row, std::size_t from, std::size_t to, std::uint8_t* out,
                      const std::uint8_t* readable) {
  while (from < to) {
    const std::size_t count = std::min(kMaxPacket, to - from);
    *out++ = static_cast<std::uint8_t>(count - 1);
    out = put_pixels<Channels>(row + Channels * from, count, out, readable);
    from += count;
  }
  return out;
}

template <std::size_t Channels>
std::uint8_t* put_run(const std::uint8_t* pixel, std::size_t count, std::uint8_t* out) {
  *out++ = static_cast<std::uint8_t>(kRunBit | (count - 1));
  put_pixel<Channels>(pixel, out);
  return out + Channels;
}

// FreeImage's packets, row by row: a run of two or more equal pixels becomes run packets of up to
// 128 pixels, except that a single pixel left over after full packets joins the literal pixels
// that follow; literal pixels go in packets of up to 128.
template <std::size_t Channels>
std::uint8_t* put_row(const std::uint8_t* row, std::size_t width, PairMask& pairs,
                      std::uint8_t* out, const std::uint8_t* readable) {
  pairs.fill<Channels>(row, width);
  std::size_t literal = 0;
  pairs.for_each_run([&](std::size_t first, std::size_t last) {
    out = put_raw<Channels>(row, literal, first, out, readable);
    const std::uint8_t* pixel = row + Channels * first;
    std::size_t left = last + 1 - first;
    for (; left >= kMaxPacket; left -= kMaxPacket) out = put_run<Channels>(pixel, kMaxPacket, out);
    if (left >= 2) out = put_run<Channels>(pixel, left, out);
    literal = left == 1 ? last : last + 1;
  });
  return put_raw<Channels>(row, literal, width, out, readable);
}

template <std::size_t Channels>
std::uint8_t* put_rows(const PixelArray& samples, std::uint8_t* out) {
  const std::size_t width = samples.width();
  const std::uint8_t* const top = samples.samples<std::uint8_t>().data();
  const std::uint8_t* const end = top + samples.samples<std::uint8_t>().size();
  PairMask pairs;
  for (std::size_t y = samples.height(); y-- > 0;) {
#if defined(__SSE2__)
    // The file holds rows bottom up, so the rows are read against the order of memory, which the
    // processor's prefetcher does not foresee: ask for the next row while this one is encoded.
    if (y > 0) {
      const std::uint8_t* next = top + (y - 1) * width * Channels;
      for (std::size_t at = 0; at < width * Channels; at += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(next + at), _MM_HINT_T0);
      }
    }
#endif
    out = put_row<Channels>(top + y * width * Channels, width, pairs, out, end);
  }
  return out;
}

// Per row at most one byte more per three pixels (a run of two, then a single pixel, over and
// over, for grey), or one packet byte per 128 pixels. The footer's room after the rows takes the
// pixels' writes beyond their end.
std::size_t bound(const PixelArray& samples) {
  const std::size_t row = samples.width() * samples.channels() + samples.width() / 3 + 2;
  return kHeaderBytes + 3 * 256 + samples.height() * row + kFooterBytes;
}

}  // namespace

bool supports(SampleType type, std::size_t channels) {
  return type == SampleType::uint8 && (channels == 1 || channels == 3 || channels == 4);
}

MemoryFile encode_rle(const PixelArray& samples) {
  if (!supports(samples.type(), samples.channels())) {
    throw ValueError("TGA cannot hold " + std::string(to_string(samples.type())) + " samples in " +
                     std::to_string(samples.channels()) + " channels");
  }
  if (samples.width() == 0 || samples.height() == 0 || samples.width() > kMaxSide ||
      samples.height() > kMaxSide) {
    throw ValueError("TGA holds images of 1 to 65535 pixels a side, not " +
                     std::to_string(samples.width()) + " x " + std::to_string(samples.height()));
  }
  MemoryFile file(bound(samples));
  std::uint8_t* const begin = file.tail(bound(samples));
  std::uint8_t* out = put_header(begin, samples.width(), samples.height(), samples.channels());
  switch (samples.channels()) {
    case 1:
      out = put_rows<1>(samples, out);
      break;
    case 3:
      out = put_rows<3>(samples, out);
      break;
    default:
      out = put_rows<4>(samples, out);
      break;
  }
  std::memset(out, 0, 8);
  std::memcpy(out + 8, kSignature, sizeof kSignature);
  out += kFooterBytes;
  file.extend(static_cast<std::size_t>(out - begin));
  return file;
}

}  // namespace quarl::tga
