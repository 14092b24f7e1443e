/*
 * Checks the decoders for uncompressed pixel layouts, which reorder, widen, pad or drop stored
 * samples to reach quarl's channel order. Hand-written byte rows pin each layout, random images
 * compare the reordering decoders with image_bytes_to_array, and the packed 16-bit layouts are
 * tried on all 65536 words. The remaining tests cover deferral and errors: a decoder call only
 * wraps the bytes, and a buffer that is too short raises ValueError when the pixels are first
 * requested. The tests are driven by tables of decoder function pointers, so a new layout is
 * covered by adding rows to the tables that suit it.
 */
#include "quarl/core/image/pixel_decoder/uncompressed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

using PlainDecoder = AnyImageWithRawData (*)(SharedBytes, std::size_t, std::size_t);

// Takes ownership of the values, so the buffer lives as long as an image or a test holds the
// pointer.
SharedBytes bytes(std::vector<std::uint8_t> values) {
  return std::make_shared<const Bytes>(std::move(values));
}

// Converting to double lets one kind of expected list serve 8-bit, 16-bit and half samples. Each
// of those values is exact in double, so the lists can be compared for equality. The samples are
// copied out before the converted array goes away.
std::vector<double> samples_as_doubles(const PixelArray& pixels) {
  const PixelArray wide = pixels.converted(SampleType::float64);
  const auto samples = wide.samples<double>();
  return {samples.begin(), samples.end()};
}

// One decoded image per row: the stored bytes pin byte order, channel order and sample scaling.
struct DecodeCase {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // letters, digits and underscores.
  std::string name;
  PlainDecoder decoder;
  std::vector<std::uint8_t> encoded;
  std::size_t width;
  std::size_t height;
  // The channels after decoding, not those stored: the argb row expects rgba, and the two-byte uv
  // row expects rgb.
  ImageChannels channels;
  SampleType data_type;
  // Needs width x height x channel count entries. NaN cannot be listed, since it never compares
  // equal to itself.
  std::vector<double> expected;  // row, column, channel
};

class RawDecoders : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RawDecoders, DecodesTheStoredLayout) {
  const DecodeCase& c = GetParam();
  const SharedBytes encoded = bytes(c.encoded);
  const AnyImageWithRawData image = c.decoder(encoded, c.width, c.height);
  EXPECT_EQ(image->channels(), c.channels);
  EXPECT_EQ(image->data_type(), c.data_type);
  // Compares pointers, so a decoder that copied its input would fail even with equal bytes.
  EXPECT_EQ(image->shared_raw(), encoded) << "raw must be the input bytes themselves";

  // A reference to pixels held by the image, which therefore has to stay alive through the checks
  // below.
  const PixelArray& pixels = image->data()();
  // The type declared before decoding and the type of the decoded pixels are separate facts and
  // must agree.
  EXPECT_EQ(pixels.type(), c.data_type);
  EXPECT_EQ(pixels.height(), c.height);
  EXPECT_EQ(pixels.width(), c.width);
  EXPECT_EQ(pixels.channels(), channel_count(c.channels));
  EXPECT_EQ(samples_as_doubles(pixels), c.expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Unequal bytes reveal swaps. The bytes 01 02 are 0x0201 = 513 in little-endian order and 0x0102 =
// 258 in big-endian. The halves 0x3C00, 0xC000, 0x7C00 and 0x0001 are 1, -2, infinity and 2^-24.
// The packed word 0x4321 holds blue 1, green 2, red 3 and alpha 4 from the low bits up, so the
// output is 51, 34, 17, 68. A two-channel uv pixel gets zero as its third sample.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RawDecoders,
    ::testing::Values(
        // 8-bit channel orders; two pixels in two rows show row-major order.
        DecodeCase{"rgb",
                   decode_rgb_uint8,
                   {1, 2, 3, 4, 5, 6},
                   1,
                   2,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {1, 2, 3, 4, 5, 6}},
        DecodeCase{"bgr",
                   decode_bgr_uint8,
                   {1, 2, 3, 4, 5, 6},
                   2,
                   1,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {3, 2, 1, 6, 5, 4}},
        DecodeCase{"rgba",
                   decode_rgba_uint8,
                   {10, 20, 30, 40},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint8,
                   {10, 20, 30, 40}},
        DecodeCase{"argb",
                   decode_argb_uint8,
                   {10, 20, 30, 40},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint8,
                   {20, 30, 40, 10}},
        DecodeCase{"bgra",
                   decode_bgra_uint8,
                   {10, 20, 30, 40},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint8,
                   {30, 20, 10, 40}},
        DecodeCase{"abgr",
                   decode_abgr_uint8,
                   {10, 20, 30, 40},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint8,
                   {40, 30, 20, 10}},
        DecodeCase{"l",
                   decode_l_uint8,
                   {0, 128, 255},
                   3,
                   1,
                   ImageChannels::l,
                   SampleType::uint8,
                   {0, 128, 255}},
        DecodeCase{"a", decode_a_uint8, {7, 9}, 1, 2, ImageChannels::a, SampleType::uint8, {7, 9}},
        DecodeCase{"la",
                   decode_la_uint8,
                   {1, 2, 3, 4},
                   2,
                   1,
                   ImageChannels::la,
                   SampleType::uint8,
                   {1, 2, 3, 4}},
        // 16-bit words in both byte orders.
        DecodeCase{"uint16_le",
                   decode_rgba_uint16_le,
                   {0x01, 0x02, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint16,
                   {513, 255, 65280, 65535}},
        DecodeCase{"uint16_be",
                   decode_rgba_uint16_be,
                   {0x01, 0x02, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint16,
                   {258, 65280, 255, 65535}},
        DecodeCase{"float16_le",
                   decode_rgba_float16_le,
                   {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x7C, 0x01, 0x00},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::float16,
                   {1.0, -2.0, kInf, std::ldexp(1.0, -24)}},
        DecodeCase{"float16_be",
                   decode_rgba_float16_be,
                   {0x3C, 0x00, 0xC0, 0x00, 0x7C, 0x00, 0x00, 0x01},
                   1,
                   1,
                   ImageChannels::rgba,
                   SampleType::float16,
                   {1.0, -2.0, kInf, std::ldexp(1.0, -24)}},
        // Expanding layouts.
        DecodeCase{"uv",
                   decode_uv_uint8,
                   {0x80, 0x7F, 0x00, 0xFF},
                   2,
                   1,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {128, 127, 0, 0, 255, 0}},
        // Packed 16-bit words, little-endian: 0, the largest value, and a word whose fields all
        // differ (so a field read from the wrong bits shows). Widening repeats a field's bits:
        // 4-bit v is 17 v; 5-bit 1, 16, 30 are 8, 132, 247; 6-bit 32, 33 are 130, 134.
        DecodeCase{"uint4",
                   decode_bgra_uint4_le,
                   {0x21, 0x43, 0xFF, 0xFF, 0x00, 0x00},
                   3,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint8,
                   {51, 34, 17, 68, 255, 255, 255, 255, 0, 0, 0, 0}},
        // Blue 30, green 33, red 1 in 0x0C3E; 0x8410 is 16, 32, 16.
        DecodeCase{"bgr565",
                   decode_bgr_uint565_le,
                   {0x00, 0x00, 0xFF, 0xFF, 0x3E, 0x0C, 0x10, 0x84},
                   2,
                   2,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {0, 0, 0, 255, 255, 255, 8, 134, 247, 132, 130, 132}},
        // The same words with red in the low bits.
        DecodeCase{"rgb565",
                   decode_rgb_uint565_le,
                   {0x00, 0x00, 0xFF, 0xFF, 0x3E, 0x0C, 0x00, 0xF8},
                   2,
                   2,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {0, 0, 0, 255, 255, 255, 247, 134, 8, 0, 0, 255}},
        // Blue 30, green 16, red 1 in 0x061E; bit 15 changes nothing.
        DecodeCase{"bgrx5551",
                   decode_bgrx_uint5551_le,
                   {0x00, 0x00, 0xFF, 0x7F, 0x1E, 0x86, 0x00, 0x80},
                   4,
                   1,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {0, 0, 0, 255, 255, 255, 8, 132, 247, 0, 0, 0}},
        DecodeCase{"bgra5551",
                   decode_bgra_uint5551_le,
                   {0x00, 0x00, 0xFF, 0xFF, 0x1E, 0x06, 0x00, 0x80},
                   4,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint8,
                   {0, 0, 0, 0, 255, 255, 255, 255, 8, 132, 247, 0, 0, 0, 0, 255}},
        // Four bytes per pixel, the last one padding unless it is q.
        DecodeCase{"bgrx",
                   decode_bgrx_uint8,
                   {10, 20, 30, 40, 0, 128, 255, 255},
                   1,
                   2,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {30, 20, 10, 255, 128, 0}},
        DecodeCase{"uvwq",
                   decode_uvwq_uint8,
                   {10, 20, 30, 40, 0, 255, 128, 127},
                   2,
                   1,
                   ImageChannels::rgba,
                   SampleType::uint8,
                   {10, 20, 30, 40, 0, 255, 128, 127}},
        DecodeCase{"uvlx",
                   decode_uvlx_uint8,
                   {10, 20, 30, 40, 0, 255, 128, 127},
                   2,
                   1,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {10, 20, 30, 0, 255, 128}},
        // Surplus bytes after the last pixel are ignored.
        DecodeCase{"surplus",
                   decode_bgr_uint8,
                   {1, 2, 3, 4, 5, 6, 7},
                   1,
                   1,
                   ImageChannels::rgb,
                   SampleType::uint8,
                   {3, 2, 1}}),
    [](const auto& info) { return info.param.name; });

// The decoders' fixed-order kernels must agree with the general conversion on sizes that leave
// odd tails after any vector width.
struct KernelCase {
  std::string name;
  PlainDecoder decoder;
  // Entry k is the position within a stored pixel of output channel k. ARGB is {1, 2, 3, 0}: red
  // comes from stored sample 1 and alpha from sample 0.
  std::vector<std::size_t> channel_order;
  SampleType type;
  // Empty for single-byte samples, which have no byte order.
  std::optional<std::endian> byte_order;
};

class RawDecoderKernels : public ::testing::TestWithParam<KernelCase> {};

// Uses image_bytes_to_array as the reference, so a layout is described here by data (order, type,
// byte order) rather than by expected pixels.
TEST_P(RawDecoderKernels, AgreeWithImageBytesToArray) {
  const KernelCase& c = GetParam();
  // 37 x 5 is 185 pixels, an odd count, and 37 is odd too, so leftovers remain whether a kernel
  // works on rows or on the whole image.
  constexpr std::size_t kWidth = 37;
  constexpr std::size_t kHeight = 5;
  // A fixed seed keeps the input, and so any mismatch, the same on every run.
  std::mt19937 generator(7);
  // Exactly the bytes the image needs, for example 185 x 4 x 2 = 1480 for four 16-bit channels,
  // with nothing to spare behind the last pixel.
  std::vector<std::uint8_t> random(kWidth * kHeight * c.channel_order.size() * sample_size(c.type));
  for (auto& byte : random) byte = static_cast<std::uint8_t>(generator());
  const SharedBytes encoded = bytes(random);

  const PixelArray expected =
      image_bytes_to_array(*encoded, kWidth, kHeight, c.channel_order, c.type, c.byte_order);
  const AnyImageWithRawData image = c.decoder(encoded, kWidth, kHeight);
  const PixelArray& actual = image->data()();
  // Must hold before memcmp, which reads the expected number of bytes from both buffers.
  ASSERT_EQ(actual.byte_size(), expected.byte_size());
  // Bit patterns, so that NaN halves compare too.
  EXPECT_EQ(0, std::memcmp(actual.bytes(), expected.bytes(), expected.byte_size()));
}

// The table describes layouts by positions of whole samples. Fields packed into a 16-bit word have
// no such position and are checked word by word further down.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RawDecoderKernels,
    ::testing::Values(
        KernelCase{"rgb", decode_rgb_uint8, {0, 1, 2}, SampleType::uint8, std::nullopt},
        KernelCase{"rgba", decode_rgba_uint8, {0, 1, 2, 3}, SampleType::uint8, std::nullopt},
        KernelCase{"argb", decode_argb_uint8, {1, 2, 3, 0}, SampleType::uint8, std::nullopt},
        KernelCase{"bgr", decode_bgr_uint8, {2, 1, 0}, SampleType::uint8, std::nullopt},
        KernelCase{"bgra", decode_bgra_uint8, {2, 1, 0, 3}, SampleType::uint8, std::nullopt},
        KernelCase{"abgr", decode_abgr_uint8, {3, 2, 1, 0}, SampleType::uint8, std::nullopt},
        KernelCase{"la", decode_la_uint8, {0, 1}, SampleType::uint8, std::nullopt},
        KernelCase{"uint16_le",
                   decode_rgba_uint16_le,
                   {0, 1, 2, 3},
                   SampleType::uint16,
                   std::endian::little},
        KernelCase{
            "uint16_be", decode_rgba_uint16_be, {0, 1, 2, 3}, SampleType::uint16, std::endian::big},
        KernelCase{"float16_le",
                   decode_rgba_float16_le,
                   {0, 1, 2, 3},
                   SampleType::float16,
                   std::endian::little},
        KernelCase{"float16_be",
                   decode_rgba_float16_be,
                   {0, 1, 2, 3},
                   SampleType::float16,
                   std::endian::big}),
    [](const auto& info) { return info.param.name; });

// Every 16-bit word, against the widening rule written out per field width, for the packed
// layouts: an image of 65536 pixels, one per word, on an odd width so the last row is short.
struct WordField {
  // Position of the field's lowest bit in the word, counted from the least significant bit.
  unsigned shift;
  // Width of the field; the test's widening rule knows 1, 4, 5 and 6.
  unsigned bits;
};

struct WordLayoutCase {
  std::string name;
  PlainDecoder decoder;
  // One entry for each decoded channel, because the test also uses the count as the number of
  // samples per pixel. For bgr565 red comes first, at bit 11, although blue occupies the low bits.
  std::vector<WordField> fields;  // in output channel order
};

class PackedWordDecoders : public ::testing::TestWithParam<WordLayoutCase> {};

// Stores each word at the pixel with the same index, decodes the picture once and recomputes every
// channel from the word's bits.
TEST_P(PackedWordDecoders, EveryWordFollowsTheWideningRule) {
  const WordLayoutCase& c = GetParam();
  constexpr std::size_t kWords = 65536;
  std::vector<std::uint8_t> stored;
  // The counter is wider than 16 bits because a 16-bit one would wrap from 65535 to 0 and never
  // reach the end.
  for (std::uint32_t word = 0; word < kWords; ++word) {
    // Low byte first, as the decoders expect: 0x0C3E is stored as 3E 0C.
    stored.push_back(static_cast<std::uint8_t>(word));
    stored.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  // 7 x 9363 = 65541 pixels: the words and 5 more.
  stored.resize(2 * 7 * 9363, 0);
  // 9363 rows of 7 are the fewest that hold every word. The 5 zero pixels at the end only complete
  // the last row and are not compared.
  const AnyImageWithRawData image = c.decoder(bytes(stored), 7, 9363);
  const PixelArray& pixels = image->data()();
  const auto samples = pixels.samples<std::uint8_t>();
  // Widening repeats the field's top bits below it, so that zero stays 0 and the largest value
  // becomes 255. Five bits: 16 gives 128 + 4 = 132. Six bits: 33 gives 132 + 2 = 134. Multiplying
  // a 4-bit value by 17 is the same repetition, v << 4 | v.
  const auto widen = [](unsigned v, unsigned bits) -> unsigned {
    switch (bits) {
      case 1:
        return v * 255;
      case 4:
        return v * 17;
      case 5:
        return v << 3 | v >> 2;
      case 6:
        return v << 2 | v >> 4;
    }
    // Reached only for a width without a case above; a layout with a new field width needs its own
    // case, or its channels would be expected to be 0.
    return 0;
  };
  const std::size_t n = c.fields.size();
  std::size_t wrong = 0;
  // Stops after about five errors. The limit is tested once per word, so all channels of the word
  // that reaches it are still reported.
  for (std::uint32_t word = 0; word < kWords && wrong < 5; ++word) {
    for (std::size_t k = 0; k < n; ++k) {
      const auto [shift, bits] = c.fields[k];
      // Shifts the field down and masks off its neighbours. Green in 0x0C3E for bgr565: shifted by
      // 5 it is 97, masked with 63 it is 33, and widened it is 134.
      const unsigned expected = widen((word >> shift) & ((1u << bits) - 1), bits);
      // Pixels are in row order, so the word's value is its pixel index and n the distance between
      // pixels, whatever the picture's width.
      if (samples[word * n + k] != expected) {
        ADD_FAILURE() << "word " << word << " channel " << k << ": "
                      << unsigned{samples[word * n + k]} << " instead of " << expected;
        ++wrong;
      }
    }
  }
}

// The bgrx5551 row lists no field at bit 15. Words that differ only in that bit therefore have the
// same expected pixel, which proves the decoder ignores it over the whole range.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PackedWordDecoders,
    ::testing::Values(
        WordLayoutCase{"bgra4444", decode_bgra_uint4_le, {{8, 4}, {4, 4}, {0, 4}, {12, 4}}},
        WordLayoutCase{"bgr565", decode_bgr_uint565_le, {{11, 5}, {5, 6}, {0, 5}}},
        WordLayoutCase{"rgb565", decode_rgb_uint565_le, {{0, 5}, {5, 6}, {11, 5}}},
        WordLayoutCase{"bgrx5551", decode_bgrx_uint5551_le, {{10, 5}, {5, 5}, {0, 5}}},
        WordLayoutCase{"bgra5551", decode_bgra_uint5551_le, {{10, 5}, {5, 5}, {0, 5}, {15, 1}}}),
    [](const auto& info) { return info.param.name; });

// Every decoder: the call decodes nothing, so too few bytes only fail at evaluation, and the raw
// bytes stay readable.
struct ShortCase {
  std::string name;
  PlainDecoder decoder;
  // Stored bytes, padding included: bgrx takes 4 although it decodes to three channels, and four
  // 16-bit samples take 8.
  std::size_t bytes_per_pixel;
};

class RawDecoderLaziness : public ::testing::TestWithParam<ShortCase> {};

// Follows one short buffer through the call, two failed evaluations and a last look at the raw
// bytes, then shows that a single extra byte is enough.
TEST_P(RawDecoderLaziness, TooFewBytesFailAtEvaluationOnly) {
  const ShortCase& c = GetParam();
  // One byte less than a 3 x 2 picture needs, the tightest failing case: 5 bytes for l, 47 for the
  // 16-bit RGBA layouts.
  const SharedBytes encoded = bytes(std::vector<std::uint8_t>(3 * 2 * c.bytes_per_pixel - 1, 0x5A));
  const AnyImageWithRawData image = c.decoder(encoded, 3, 2);
  // Has to come before the first data()(), or it would say nothing about the decoder call.
  EXPECT_FALSE(image->data().evaluated());
  EXPECT_EQ(image->raw(), *encoded);

  // Only the byte counts are searched for, because the layout's name in the message differs from
  // decoder to decoder.
  const std::string needed = std::to_string(3 * 2 * c.bytes_per_pixel) + " needed, " +
                             std::to_string(encoded->size()) + " given";
  // The second attempt shows that a failed evaluation leaves no half-made pixels behind: asking
  // again must raise the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      image->data()();
      FAIL() << "a short buffer decoded";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(needed), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(image->raw(), *encoded);

  // One byte more and the same decoder succeeds.
  auto whole = std::make_shared<Bytes>(encoded->begin(), encoded->end());
  // The extra byte goes into a copy, since the original buffer is const and still belongs to the
  // failed image.
  whole->push_back(0x5A);
  EXPECT_EQ(c.decoder(whole, 3, 2)->data()().height(), 2u);
}

// Each size here is what the decoder must demand per pixel. Too large a figure would let the short
// buffer decode or change the count in the message, and too small a one would make the final,
// complete decode fail.
INSTANTIATE_TEST_SUITE_P(
    Decoders, RawDecoderLaziness,
    ::testing::Values(
        ShortCase{"rgb", decode_rgb_uint8, 3}, ShortCase{"rgba", decode_rgba_uint8, 4},
        ShortCase{"argb", decode_argb_uint8, 4}, ShortCase{"bgr", decode_bgr_uint8, 3},
        ShortCase{"bgra", decode_bgra_uint8, 4}, ShortCase{"abgr", decode_abgr_uint8, 4},
        ShortCase{"uint16_be", decode_rgba_uint16_be, 8},
        ShortCase{"uint16_le", decode_rgba_uint16_le, 8},
        ShortCase{"float16_be", decode_rgba_float16_be, 8},
        ShortCase{"float16_le", decode_rgba_float16_le, 8}, ShortCase{"l", decode_l_uint8, 1},
        ShortCase{"a", decode_a_uint8, 1}, ShortCase{"la", decode_la_uint8, 2},
        ShortCase{"uv", decode_uv_uint8, 2}, ShortCase{"uint4", decode_bgra_uint4_le, 2},
        ShortCase{"bgr565", decode_bgr_uint565_le, 2},
        ShortCase{"rgb565", decode_rgb_uint565_le, 2},
        ShortCase{"bgrx5551", decode_bgrx_uint5551_le, 2},
        ShortCase{"bgra5551", decode_bgra_uint5551_le, 2}, ShortCase{"bgrx", decode_bgrx_uint8, 4},
        ShortCase{"uvwq", decode_uvwq_uint8, 4}, ShortCase{"uvlx", decode_uvlx_uint8, 4}),
    [](const auto& info) { return info.param.name; });

// 5 x 3 pixels of 3 bytes need 45, and the buffer is one short. The whole text is compared, so a
// change to the message's wording or to the layout's name has to be repeated here.
TEST(RawDecoderErrors, MessageNamesSizeLayoutAndByteCounts) {
  const AnyImageWithRawData image = decode_bgr_uint8(bytes(std::vector<std::uint8_t>(44)), 5, 3);
  try {
    image->data()();
    FAIL() << "a short buffer decoded";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Too few bytes for a 5 x 3 BGR 8-bit image: 45 needed, 44 given");
  }
}

// Half the largest size_t times 3 rows is already out of range before the 4 bytes per pixel are
// counted. The decoder call must still return an image, and the impossible size must surface as
// the same ValueError as a short buffer.
TEST(RawDecoderErrors, SizesWhoseByteCountOverflowFailAtEvaluation) {
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 2;
  const AnyImageWithRawData image = decode_rgba_uint8(bytes({1, 2, 3, 4}), kHuge, 3);
  EXPECT_THROW(image->data()(), ValueError);
}

}  // namespace
}  // namespace quarl
