/*
 * Turns tightly packed pixel bytes into arrays whose channels are in output order. Each named
 * decoder pairs a PixelLayout constant with a fill kernel and hands both to decode_packed_lazily,
 * which checks the byte count and allocates the array before the kernel runs. The kernels
 * therefore do no bounds checks: they trust that the layout's bytes per pixel and channel count
 * match their own strides. image_bytes_to_array is the eager counterpart, taking its channel order
 * at run time and doing the same size checks itself before it calls one of two general loops.
 */
#include "quarl/core/image/pixel_decoder/uncompressed.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// Each kernel below fills a whole array of its layout in one pass over the stored bytes. They are
// plain loops over fixed strides with compile-time channel positions, so that the compiler turns
// them into shuffles and vector stores.

/// 8-bit samples, `In` stored bytes per pixel; output channel i is stored byte Order[i].
template <std::size_t In, std::size_t... Order>
struct SwizzleBytes {
  // Source and target advance by different strides, `In` and the number of positions in `Order`,
  // so a stored byte that `Order` leaves out is skipped. The product in `count` cannot wrap,
  // because packed_byte_count has already accepted the same width and height.
  void operator()(const u8* source, PixelArray& pixels) const {
    constexpr std::size_t out = sizeof...(Order);
    const std::size_t count = pixels.height() * pixels.width();
    u8* __restrict target = pixels.samples<u8>().data();
    // Decided at compile time, so a layout stored in output order costs one block copy and the
    // others get the shuffle loop.
    if constexpr (is_identity()) {
      // An empty image may come with null pointers, which memcpy must not be given even for zero
      // bytes.
      if (count != 0) std::memcpy(target, source, count * In);
    } else {
      for (std::size_t p = 0; p < count; ++p) {
        store(source + p * In, target + p * out, std::make_index_sequence<out>{});
      }
    }
  }

  // Gives the pack an index, so that `store` can look up the stored position of output channel K.
  static constexpr std::size_t kOrder[] = {Order...};

  // The fold expands to one assignment per output channel with constant offsets, leaving no inner
  // loop. For Order 2, 1, 0 it is pixel[0] = stored[2], pixel[1] = stored[1], pixel[2] =
  // stored[0].
  template <std::size_t... K>
  static void store(const u8* stored, u8* __restrict pixel, std::index_sequence<K...>) {
    ((pixel[K] = stored[kOrder[K]]), ...);
  }

  // The length test matters as much as the order: <4, 0, 1, 2> is ascending but drops every fourth
  // byte, so a plain copy would shift the pixels. The fold runs left to right and stops at the
  // first mismatch, so `expected` always equals the index of the position being compared.
  static constexpr bool is_identity() {
    std::size_t expected = 0;
    return sizeof...(Order) == In && ((Order == expected++) && ...);
  }
};

/// 16-bit words in the given byte order, copied without changing the channel order; `Sample` is
/// uint16_t or half (which takes the word as its bit pattern).
template <class Sample, std::endian Order>
struct CopyWords {
  // Counts samples, not pixels: the channels need no reordering, so the array is treated as one
  // run of 2-byte words.
  void operator()(const u8* source, PixelArray& pixels) const {
    const std::size_t count = pixels.size();
    // When the stored order is the machine's own, the stored bytes already are the samples in
    // memory. On a little-endian machine the _le decoders take this branch and the _be decoders go
    // through the loop.
    if constexpr (Order == std::endian::native) {
      if (count != 0) std::memcpy(pixels.bytes(), source, count * 2);
    } else {
      Sample* __restrict target = pixels.samples<Sample>().data();
      for (std::size_t i = 0; i < count; ++i) {
        const u16 word = read_word<Order>(source + 2 * i);
        // Assigning the word to a half would convert its numeric value. The word 0x3C00 is the bit
        // pattern of 1.0, but as a number it is 15360, so the bits have to be set directly.
        if constexpr (std::is_same_v<Sample, half>) {
          target[i].setBits(word);
        } else {
          target[i] = word;
        }
      }
    }
  }

  // Builds the value with shifts, so neither the machine's byte order nor the alignment of `at`
  // matters. The bytes 0x12, 0x34 give 0x1234 as big-endian and 0x3412 as little-endian.
  template <std::endian WordOrder>
  static u16 read_word(const u8* at) {
    if constexpr (WordOrder == std::endian::little)
      return static_cast<u16>(at[0] | at[1] << 8);
    else
      return static_cast<u16>(at[0] << 8 | at[1]);
  }
};

/// U, V to red = U, green = V, blue = 0.
struct ExpandUv {
  // Reads with stride 2 and writes with stride 3: pixel 1 takes source bytes 2 and 3 and fills
  // target bytes 3 to 5.
  void operator()(const u8* source, PixelArray& pixels) const {
    const std::size_t count = pixels.height() * pixels.width();
    u8* __restrict target = pixels.samples<u8>().data();
    for (std::size_t p = 0; p < count; ++p) {
      target[3 * p] = source[2 * p];
      target[3 * p + 1] = source[2 * p + 1];
      // Has to be written explicitly, because a new PixelArray leaves its samples uninitialised.
      target[3 * p + 2] = 0;
    }
  }
};

/// Byte 0 holds blue (low nibble) and green (high), byte 1 red (low) and alpha (high); every
/// nibble v becomes 17 * v, its bits repeated. Kept apart from UnpackWords because byte-wise
/// nibble work vectorizes: several times faster than the tables.
struct ExpandNibbles {
  void operator()(const u8* source, PixelArray& pixels) const {
    const std::size_t count = pixels.height() * pixels.width();
    u8* __restrict target = pixels.samples<u8>().data();
    for (std::size_t p = 0; p < count; ++p) {
      const u8 low = source[2 * p];
      const u8 high = source[2 * p + 1];
      // The shift is done in int and the cast drops what moves above bit 7. With high = 0xA5, red
      // is 0xA50 | 0x05 cut to 0x55 (17 * 5) and alpha is 0xA0 | 0x0A = 0xAA (17 * 10).
      target[4 * p] = static_cast<u8>(high << 4 | (high & 0x0F));
      target[4 * p + 1] = static_cast<u8>((low & 0xF0) | low >> 4);
      target[4 * p + 2] = static_cast<u8>(low << 4 | (low & 0x0F));
      target[4 * p + 3] = static_cast<u8>((high & 0xF0) | high >> 4);
    }
  }
};

/// A field of `Bits` bits at bit `Shift` of a 16-bit word, widened to 8 bits by repeating its
/// bits from the top down (v << 3 | v >> 2 for 5 bits): 0 stays 0 and the largest value becomes
/// 255, as in S3TC colour endpoints. A 1-bit field gives 0 or 255.
template <unsigned Shift, unsigned Bits>
struct Field {
  // Zero bits would make the loop in `widened` step by 0 and never end; more than 8 would not fit
  // the output byte; and a field past bit 15 would read beyond the word.
  static_assert(Bits >= 1 && Bits <= 8 && Shift + Bits <= 16);

  // Ors copies of the value at falling shifts until the byte is full. For 6 bits and value 33 the
  // shifts are 2 and -4: 33 << 2 = 132, 33 >> 4 = 2, together 134. For 1 bit the shifts run from 7
  // to 0, which sets all eight bits.
  static constexpr u8 widened(unsigned word) {
    const unsigned value = (word >> Shift) & ((1u << Bits) - 1);
    unsigned wide = 0;
    // The shift is signed because it goes below zero for the last, partial copy. It stops at
    // -Bits, where the value would be shifted out completely.
    for (int shift = 8 - static_cast<int>(Bits); shift > -static_cast<int>(Bits);
         shift -= static_cast<int>(Bits)) {
      wide |= shift >= 0 ? value << shift : value >> -shift;
    }
    return static_cast<u8>(wide);
  }
};

/// One little-endian 16-bit word per pixel; output channel i is the i-th field, widened.
/// Every output bit of a widened field is a copy of one bit of the word, so a pixel is the OR of
/// what its low byte and its high byte give on their own: two tables of 256 pixels, each pixel
/// held as the bytes of one 32-bit value, replace the shifts (about three times as fast).
template <class... Fields>
struct UnpackWords {
  static constexpr std::size_t kOut = sizeof...(Fields);
  // A pixel is assembled in four bytes and held in one 32-bit value, so a fifth field would not
  // fit.
  static_assert(kOut <= 4);

  // `low` is indexed by the first stored byte of a word and `high` by the second; each entry is
  // what that byte contributes when the other one is 0.
  struct Tables {
    std::array<std::uint32_t, 256> low;
    std::array<std::uint32_t, 256> high;
  };

  // The comma fold runs left to right, so the i-th field lands in byte i; with three fields the
  // fourth byte stays 0. bit_cast keeps the bytes in memory order, so copying the value out writes
  // the channels in order on a machine of either endianness.
  static constexpr std::uint32_t pixel_of(unsigned word) {
    std::array<u8, 4> bytes{};
    std::size_t channel = 0;
    ((bytes[channel++] = Fields::widened(word)), ...);
    return std::bit_cast<std::uint32_t>(bytes);
  }

  // A field that straddles both bytes still comes out right. In 5-6-5 a full green is low byte
  // 0xE0 and high byte 0x07: the low table gives 28, the high table 227, and 28 | 227 = 255.
  static constexpr Tables make_tables() {
    Tables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
      tables.low[byte] = pixel_of(byte);
      tables.high[byte] = pixel_of(byte << 8);
    }
    return tables;
  }

  // Computed at compile time, once for each field list, at 2 KiB per instantiation.
  static constexpr Tables kTables = make_tables();

  void operator()(const u8* source, PixelArray& pixels) const {
    const std::size_t count = pixels.height() * pixels.width();
    // Without this, `count - 1` below would wrap to the largest size_t and the loop would run far
    // outside both buffers.
    if (count == 0) return;
    u8* __restrict target = pixels.samples<u8>().data();
    // Each pixel is stored as 4 bytes; with 3 channels the 4th is overwritten by the next pixel,
    // and the last pixel, which has no next, is stored with its own 3 bytes only.
    const std::size_t last = count - 1;
    // Must run in ascending order: with 3 channels each store also puts a 0 on the first channel
    // of the next pixel, which is correct only if that pixel is written afterwards.
    for (std::size_t p = 0; p < last; ++p) {
      const std::uint32_t pixel = kTables.low[source[2 * p]] | kTables.high[source[2 * p + 1]];
      std::memcpy(target + kOut * p, &pixel, 4);
    }
    const std::uint32_t pixel = kTables.low[source[2 * last]] | kTables.high[source[2 * last + 1]];
    std::memcpy(target + kOut * last, &pixel, kOut);
  }
};

// In these constants the second value must equal the bytes the paired kernel reads per pixel, and
// the channel set must have as many channels as the kernel writes. Nothing checks the pairing at
// compile time, and a mismatch would make the kernel run past a buffer or leave samples unset.
constexpr PixelLayout kRgbUint8{"RGB 8-bit", 3, SampleType::uint8, ImageChannels::rgb};
constexpr PixelLayout kRgbaUint8{"RGBA 8-bit", 4, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kArgbUint8{"ARGB 8-bit", 4, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kBgrUint8{"BGR 8-bit", 3, SampleType::uint8, ImageChannels::rgb};
constexpr PixelLayout kBgraUint8{"BGRA 8-bit", 4, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kAbgrUint8{"ABGR 8-bit", 4, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kRgbaUint16Be{"RGBA 16-bit big-endian", 8, SampleType::uint16,
                                    ImageChannels::rgba};
constexpr PixelLayout kRgbaUint16Le{"RGBA 16-bit little-endian", 8, SampleType::uint16,
                                    ImageChannels::rgba};
constexpr PixelLayout kRgbaFloat16Be{"RGBA half-float big-endian", 8, SampleType::float16,
                                     ImageChannels::rgba};
constexpr PixelLayout kRgbaFloat16Le{"RGBA half-float little-endian", 8, SampleType::float16,
                                     ImageChannels::rgba};
constexpr PixelLayout kLUint8{"L 8-bit", 1, SampleType::uint8, ImageChannels::l};
constexpr PixelLayout kAUint8{"A 8-bit", 1, SampleType::uint8, ImageChannels::a};
constexpr PixelLayout kLaUint8{"LA 8-bit", 2, SampleType::uint8, ImageChannels::la};
// Two bytes are stored but three channels come out, since ExpandUv adds the blue one.
constexpr PixelLayout kUvUint8{"UV 8-bit", 2, SampleType::uint8, ImageChannels::rgb};
constexpr PixelLayout kBgraUint4Le{"BGRA 4-bit", 2, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kBgrUint565Le{"BGR 5-6-5-bit", 2, SampleType::uint8, ImageChannels::rgb};
constexpr PixelLayout kRgbUint565Le{"RGB 5-6-5-bit", 2, SampleType::uint8, ImageChannels::rgb};
constexpr PixelLayout kBgrxUint5551Le{"BGRX 5-5-5-1-bit", 2, SampleType::uint8, ImageChannels::rgb};
constexpr PixelLayout kBgraUint5551Le{"BGRA 5-5-5-1-bit", 2, SampleType::uint8,
                                      ImageChannels::rgba};
// Four bytes per pixel although the result has three channels: the padding byte counts towards the
// required size.
constexpr PixelLayout kBgrxUint8{"BGRX 8-bit", 4, SampleType::uint8, ImageChannels::rgb};
constexpr PixelLayout kUvwqUint8{"UVWQ 8-bit", 4, SampleType::uint8, ImageChannels::rgba};
constexpr PixelLayout kUvlxUint8{"UVLX 8-bit", 4, SampleType::uint8, ImageChannels::rgb};

// Declared here and defined in the reopened unnamed namespace at the end, so that
// image_bytes_to_array can call them first.
PixelArray bytes_to_array_uint8(const u8* source, std::size_t width, std::size_t height,
                                std::span<const std::size_t> channel_order);
PixelArray bytes_to_array_words(const u8* source, std::size_t width, std::size_t height,
                                std::span<const std::size_t> channel_order, SampleType scalar_type,
                                std::endian byte_order);

}  // namespace

// Works at once rather than on first evaluation, so its errors reach the caller directly. The
// positions, the type and the byte count are all checked before a source byte is read.
PixelArray image_bytes_to_array(std::span<const std::uint8_t> image, std::size_t width,
                                std::size_t height, std::span<const std::size_t> channel_order,
                                SampleType scalar_type, std::optional<std::endian> byte_order) {
  // The length of `channel_order` is both the stored and the output channel count. Positions may
  // repeat: {0, 0, 0} spreads channel 0 over three outputs but still expects three stored channels
  // per pixel.
  const std::size_t n = channel_order.size();
  for (std::size_t position : channel_order) {
    if (position >= n) {
      throw ValueError("Channel position " + std::to_string(position) + " out of range for " +
                       std::to_string(n) + " stored channels");
    }
  }
  // The word loop handles samples of exactly 2 bytes, so wider types have to be turned away before
  // the dispatch below.
  if (scalar_type != SampleType::uint8 && scalar_type != SampleType::uint16 &&
      scalar_type != SampleType::float16) {
    throw ValueError("Packed samples of type " + std::string(to_string(scalar_type)) +
                     " are not supported");
  }
  const std::size_t size = sample_size(scalar_type);
  const std::string layout = std::to_string(n) + "-channel " + std::string(to_string(scalar_type));
  // For 5 x 3 pixels of three uint16 channels this asks for 5 * 3 * 6 = 90 bytes. Surplus bytes
  // are accepted and ignored.
  require_encoded_bytes(image, packed_byte_count(width, height, n * size, layout), width, height,
                        layout);
  if (scalar_type == SampleType::uint8) {
    return bytes_to_array_uint8(image.data(), width, height, channel_order);
  }
  // The byte order matters only on this path; for uint8 samples it is ignored.
  return bytes_to_array_words(image.data(), width, height, channel_order, scalar_type,
                              byte_order.value_or(std::endian::native));
}

// The order is the identity, so the kernel reduces to one memcpy.
AnyImageWithRawData decode_rgb_uint8(SharedBytes encoded_image, std::size_t width,
                                     std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbUint8,
                              SwizzleBytes<3, 0, 1, 2>{});
}

AnyImageWithRawData decode_rgba_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbaUint8,
                              SwizzleBytes<4, 0, 1, 2, 3>{});
}

// Alpha is stored first and moves to the end: stored 10, 20, 30, 40 become 20, 30, 40, 10.
AnyImageWithRawData decode_argb_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kArgbUint8,
                              SwizzleBytes<4, 1, 2, 3, 0>{});
}

AnyImageWithRawData decode_bgr_uint8(SharedBytes encoded_image, std::size_t width,
                                     std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgrUint8,
                              SwizzleBytes<3, 2, 1, 0>{});
}

// Swaps the first and third bytes and keeps alpha: stored 10, 20, 30, 40 become 30, 20, 10, 40.
AnyImageWithRawData decode_bgra_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgraUint8,
                              SwizzleBytes<4, 2, 1, 0, 3>{});
}

AnyImageWithRawData decode_abgr_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kAbgrUint8,
                              SwizzleBytes<4, 3, 2, 1, 0>{});
}

AnyImageWithRawData decode_rgba_uint16_be(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbaUint16Be,
                              CopyWords<u16, std::endian::big>{});
}

AnyImageWithRawData decode_rgba_uint16_le(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbaUint16Le,
                              CopyWords<u16, std::endian::little>{});
}

AnyImageWithRawData decode_rgba_float16_be(SharedBytes encoded_image, std::size_t width,
                                           std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbaFloat16Be,
                              CopyWords<half, std::endian::big>{});
}

AnyImageWithRawData decode_rgba_float16_le(SharedBytes encoded_image, std::size_t width,
                                           std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbaFloat16Le,
                              CopyWords<half, std::endian::little>{});
}

AnyImageWithRawData decode_l_uint8(SharedBytes encoded_image, std::size_t width,
                                   std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kLUint8,
                              SwizzleBytes<1, 0>{});
}

// Same kernel as decode_l_uint8; only the channel set in the layout tells the two results apart.
AnyImageWithRawData decode_a_uint8(SharedBytes encoded_image, std::size_t width,
                                   std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kAUint8,
                              SwizzleBytes<1, 0>{});
}

AnyImageWithRawData decode_la_uint8(SharedBytes encoded_image, std::size_t width,
                                    std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kLaUint8,
                              SwizzleBytes<2, 0, 1>{});
}

AnyImageWithRawData decode_uv_uint8(SharedBytes encoded_image, std::size_t width,
                                    std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kUvUint8, ExpandUv{});
}

// The stored bytes 0x0F, 0xF0 give red 0, green 0, blue 255, alpha 255.
AnyImageWithRawData decode_bgra_uint4_le(SharedBytes encoded_image, std::size_t width,
                                         std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgraUint4Le,
                              ExpandNibbles{});
}

// Fields are listed in output order, red first, not in bit order. The word 0xF800 becomes 255, 0,
// 0 here and 0, 0, 255 in decode_rgb_uint565_le.
AnyImageWithRawData decode_bgr_uint565_le(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgrUint565Le,
                              UnpackWords<Field<11, 5>, Field<5, 6>, Field<0, 5>>{});
}

AnyImageWithRawData decode_rgb_uint565_le(SharedBytes encoded_image, std::size_t width,
                                          std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kRgbUint565Le,
                              UnpackWords<Field<0, 5>, Field<5, 6>, Field<11, 5>>{});
}

// No field covers bit 15, so the words 0x0000 and 0x8000 both give black; decode_bgra_uint5551_le
// turns the same bit into alpha 0 or 255.
AnyImageWithRawData decode_bgrx_uint5551_le(SharedBytes encoded_image, std::size_t width,
                                            std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgrxUint5551Le,
                              UnpackWords<Field<10, 5>, Field<5, 5>, Field<0, 5>>{});
}

AnyImageWithRawData decode_bgra_uint5551_le(SharedBytes encoded_image, std::size_t width,
                                            std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgraUint5551Le,
                              UnpackWords<Field<10, 5>, Field<5, 5>, Field<0, 5>, Field<15, 1>>{});
}

// `In` is 4 with three positions, so the kernel steps over the fourth byte of each pixel.
AnyImageWithRawData decode_bgrx_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kBgrxUint8,
                              SwizzleBytes<4, 2, 1, 0>{});
}

AnyImageWithRawData decode_uvwq_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kUvwqUint8,
                              SwizzleBytes<4, 0, 1, 2, 3>{});
}

AnyImageWithRawData decode_uvlx_uint8(SharedBytes encoded_image, std::size_t width,
                                      std::size_t height) {
  return decode_packed_lazily(std::move(encoded_image), width, height, kUvlxUint8,
                              SwizzleBytes<4, 0, 1, 2>{});
}

void require_encoded_bytes(std::span<const std::uint8_t> encoded, std::size_t needed,
                           std::size_t width, std::size_t height, std::string_view layout) {
  if (encoded.size() >= needed) return;
  throw ValueError("Too few bytes for a " + std::to_string(width) + " x " + std::to_string(height) +
                   " " + std::string(layout) + " image: " + std::to_string(needed) + " needed, " +
                   std::to_string(encoded.size()) + " given");
}

// Tests by division before multiplying, because an overflowing product would wrap to a small
// number and let a short buffer pass require_encoded_bytes.
std::size_t packed_byte_count(std::size_t width, std::size_t height, std::size_t bytes_per_pixel,
                              std::string_view layout) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  // The zero tests prevent division by zero, and width * height is evaluated only once the first
  // test has shown that it fits. With a 64-bit size_t, width 2^33 and height 2^31 would wrap to 0,
  // but 2^31 exceeds kMax / 2^33 = 2^31 - 1, so it is rejected.
  if ((width != 0 && height > kMax / width) ||
      (width * height != 0 && bytes_per_pixel > kMax / (width * height))) {
    throw ValueError("A " + std::to_string(width) + " x " + std::to_string(height) + " " +
                     std::string(layout) + " image is too large");
  }
  return width * height * bytes_per_pixel;
}

namespace {

// The general conversion reads channel positions at run time; the decoders above use their own
// fixed-order kernels and only agree with it.

PixelArray bytes_to_array_uint8(const u8* source, std::size_t width, std::size_t height,
                                std::span<const std::size_t> channel_order) {
  const std::size_t n = channel_order.size();
  PixelArray pixels(SampleType::uint8, height, width, n);
  u8* target = pixels.samples<u8>().data();
  const std::size_t count = height * width;
  for (std::size_t p = 0; p < count; ++p) {
    // With three channels in the order {2, 1, 0}, pixel 1 sets target[3] from source[5]. The
    // positions were range-checked by image_bytes_to_array, so each read stays inside its own
    // pixel.
    for (std::size_t i = 0; i < n; ++i) target[p * n + i] = source[p * n + channel_order[i]];
  }
  return pixels;
}

PixelArray bytes_to_array_words(const u8* source, std::size_t width, std::size_t height,
                                std::span<const std::size_t> channel_order, SampleType scalar_type,
                                std::endian byte_order) {
  const std::size_t n = channel_order.size();
  PixelArray pixels(scalar_type, height, width, n);
  // Names the order of the stored bytes, not the machine's; the word is assembled by shifts and
  // then stored natively, so the loop works on either kind of machine.
  const bool little = byte_order == std::endian::little;
  const std::size_t count = height * width;
  // Writing through raw bytes lets one loop serve both uint16 and half, where `samples` would need
  // the matching C++ type.
  std::byte* target = pixels.bytes();
  for (std::size_t p = 0; p < count; ++p) {
    for (std::size_t i = 0; i < n; ++i) {
      // The factor 2 turns a sample index into a byte offset: with four channels, pixel 1 and
      // stored position 3 start at byte 2 * (4 + 3) = 14.
      const u8* at = source + 2 * (p * n + channel_order[i]);
      const u16 word =
          little ? static_cast<u16>(at[0] | at[1] << 8) : static_cast<u16>(at[0] << 8 | at[1]);
      // uint16 samples and half bit patterns are both the word itself.
      std::memcpy(target + 2 * (p * n + i), &word, 2);
    }
  }
  return pixels;
}

}  // namespace
}  // namespace quarl
