/*
 * Checks four VTF pixel decoders against hand-worked samples: two that key out one blue, one that
 * scales colour by alpha and a factor, and one that divides 16-bit values by 4096. The tests wrap
 * encoded bytes in a shared buffer, call a decoder, then compare channels, sample type, the kept
 * raw buffer and finally the samples. Decoding is lazy: a decoder call returns an image at once,
 * and invoking its data object does the work and reports a short buffer.
 */
#include "quarl/vtf/pixel_decoder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Tests keep the returned handle, since they later compare it with what the image holds.
SharedBytes bytes(std::vector<std::uint8_t> values) {
  return std::make_shared<const Bytes>(std::move(values));
}

template <class S>
std::vector<S> samples_of(const AnyImageWithRawData& image) {
  // The first call fetches the lazy data object and the second evaluates it, so a decoding error
  // would surface here.
  const auto samples = image->data()().samples<S>();
  return {samples.begin(), samples.end()};
}

// --- Bluescreen: only the exact key colour becomes transparent black. --------------------------

struct BluescreenCase {
  // Becomes the test name suffix, so it must be unique within the suite and use only letters,
  // digits and underscores.
  std::string name;
  AnyImageWithRawData (*decoder)(SharedBytes, std::size_t, std::size_t);
  std::vector<std::uint8_t> encoded;
  std::vector<std::uint8_t> expected;
};

class VtfBluescreen : public ::testing::TestWithParam<BluescreenCase> {};

TEST_P(VtfBluescreen, KeyPixelsBecomeTransparentBlackOthersOpaque) {
  const BluescreenCase& c = GetParam();
  const SharedBytes encoded = bytes(c.encoded);
  // One row of three-byte pixels; the encoded length must be a multiple of 3, or the division
  // drops the tail.
  const AnyImageWithRawData image = c.decoder(encoded, c.encoded.size() / 3, 1);
  EXPECT_EQ(image->channels(), ImageChannels::rgba);
  EXPECT_EQ(image->data_type(), SampleType::uint8);
  // Compares shared pointers, so an equal copy of the bytes would fail.
  EXPECT_EQ(image->shared_raw(), encoded);
  EXPECT_EQ(samples_of<std::uint8_t>(image), c.expected);
}

// The near misses differ from the key 0, 0, 255 by one in a single channel and must stay opaque,
// as must plain black. In the bgr row, 0, 0, 0xFF is red and gives 255, 0, 0, 255; reading it in
// rgb order would wrongly key it out.
INSTANTIATE_TEST_SUITE_P(
    Layouts, VtfBluescreen,
    ::testing::Values(BluescreenCase{"rgb",
                                     decode_rgb_uint8_bluescreen,
                                     {0, 0, 255, 0, 0, 254, 1, 0, 255, 0, 1, 255, 0, 0, 0},
                                     {0,   0,   0, 0, 0,   0,   254, 255, 1, 0,
                                      255, 255, 0, 1, 255, 255, 0,   0,   0, 255}},
                      BluescreenCase{"bgr",
                                     decode_bgr_uint8_bluescreen,
                                     {0xFF, 0, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0, 1},
                                     {0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 254, 255, 1, 0, 255, 255}}),
    [](const auto& info) { return info.param.name; });

// --- Compressed HDR: colour / 255 * (alpha / 255 * factor), every step in single precision. ----

struct HdrCase {
  std::string name;
  // Empty is handed on as is, which leaves the default to the decoder.
  std::optional<double> factor;
  std::vector<std::uint8_t> bgra;
  std::vector<float> expected;  // exact
};

class VtfCompressedHdr : public ::testing::TestWithParam<HdrCase> {};

TEST_P(VtfCompressedHdr, ScalesColourByAlphaAndFactor) {
  const HdrCase& c = GetParam();
  const SharedBytes encoded = bytes(c.bgra);
  const AnyImageWithRawData image = decode_bgra_uint8_hdr(encoded, c.bgra.size() / 4, 1, c.factor);
  EXPECT_EQ(image->channels(), ImageChannels::rgb);
  EXPECT_EQ(image->data_type(), SampleType::float32);
  EXPECT_EQ(image->shared_raw(), encoded);
  // Vector equality allows no tolerance, so a last-bit rounding change fails.
  EXPECT_EQ(samples_of<float>(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, VtfCompressedHdr,
    ::testing::Values(
        // Without a factor it is 16; alpha 0 blackens any colour.
        HdrCase{"default_factor",
                std::nullopt,
                {0, 0, 255, 255, 255, 255, 255, 0},
                {16.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        // 0.2f * (0.2f * 16) is 0.64000005, not 0.64.
        HdrCase{"factor_16",
                16.0,
                {51, 51, 51, 51, 0, 0, 255, 128},
                {0x1.47ae16p-1f, 0x1.47ae16p-1f, 0x1.47ae16p-1f, 0x1.010102p+3f, 0.0f, 0.0f}},
        HdrCase{
            "factor_1", 1.0, {10, 20, 30, 255}, {30.0f / 255.0f, 20.0f / 255.0f, 10.0f / 255.0f}},
        // With factor 0.1 this pixel tells the prescribed order apart from (r * a) * factor,
        // from double arithmetic and from a factor left in double precision.
        HdrCase{
            "factor_tenth", 0.1, {1, 1, 1, 39}, {0x1.f71f8p-15f, 0x1.f71f8p-15f, 0x1.f71f8p-15f}}),
    [](const auto& info) { return info.param.name; });

// --- Fixed-point HDR: every channel, alpha included, divided by 4096. -------------------------

TEST(VtfFixedPointHdr, DividesEveryChannelBy4096) {
  // Low byte first: 0x00, 0x10 is 4096 and gives 1.0, while 0x00, 0x80 is 32768 and gives 8.0. The
  // maximum 65535 gives just under 16, so nothing is clamped to 1.
  const SharedBytes encoded = bytes({0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80,
                                     0x00, 0x08, 0x00, 0x00, 0xFF, 0xFF});
  const AnyImageWithRawData image = decode_rgba_uint16_le_hdr(encoded, 1, 2);
  EXPECT_EQ(image->channels(), ImageChannels::rgba);
  EXPECT_EQ(image->data_type(), SampleType::float32);
  EXPECT_EQ(image->shared_raw(), encoded);
  EXPECT_EQ(samples_of<float>(image), (std::vector<float>{1.0f, 1.0f / 4096, 0.0f, 65535.0f / 4096,
                                                          8.0f, 0.5f, 0.0f, 65535.0f / 4096}));
}

// --- All four: nothing runs at the call; a short buffer fails at evaluation. ------------------

TEST(VtfImageDecoders, TooFewBytesFailAtEvaluationOnly) {
  using Decoder = std::function<AnyImageWithRawData(SharedBytes, std::size_t, std::size_t)>;
  // Pairs each decoder with its bytes per pixel; the lambda binds a factor so the HDR decoder fits
  // the three-argument shape.
  const std::vector<std::pair<Decoder, std::size_t>> decoders = {
      {decode_rgb_uint8_bluescreen, 3},
      {decode_bgr_uint8_bluescreen, 3},
      {[](SharedBytes b, std::size_t w, std::size_t h) {
         return decode_bgra_uint8_hdr(std::move(b), w, h, 2.0);
       },
       4},
      {decode_rgba_uint16_le_hdr, 8},
  };
  for (const auto& [decoder, bytes_per_pixel] : decoders) {
    // One byte short of a 2 by 2 image, such as 11 of 12 bytes at 3 per pixel.
    const SharedBytes encoded = bytes(std::vector<std::uint8_t>(4 * bytes_per_pixel - 1, 1));
    const AnyImageWithRawData image = decoder(encoded, 2, 2);
    // Must come before the throwing call below, which starts the evaluation.
    EXPECT_FALSE(image->data().evaluated());
    EXPECT_THROW(image->data()(), ValueError) << bytes_per_pixel;
    // The raw bytes stay readable after decoding has failed.
    EXPECT_EQ(image->raw(), *encoded);
  }
}

}  // namespace
}  // namespace quarl
