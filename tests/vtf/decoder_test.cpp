/*
 * Checks which decoder VtfDecoder picks for an image format and dynamic range, and the shape of
 * the image it returns. Textures are built in memory by two helpers, so no VTF file or header
 * parsing is involved. Two tables drive parameterised tests, one over formats and one over
 * combinations of texture and decoder range; single tests cover the overbright factor and sizes
 * that do not fill whole blocks. The decoder call settles channels and sample type or throws, and
 * pixels are computed later, when the image's data is called.
 */
#include "quarl/vtf/decoder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// The size of the data is not checked against format, width and height, so the caller must pass
// enough bytes. Width and height must not be negative, since the casts to unsigned would turn them
// into huge sizes.
VtfTexture texture(VtfImageFormat format, std::optional<ImageDynamicRange> range,
                   std::vector<std::uint8_t> data, std::int64_t width = 4,
                   std::int64_t height = 4) {
  VtfTexture result;
  result.width = width;
  result.height = height;
  result.dynamic_range = range;
  result.image.logical_width = static_cast<std::uint64_t>(width);
  result.image.logical_height = static_cast<std::uint64_t>(height);
  result.image.image_format = format;
  // The buffer is shared, which lets tests compare pointers to see that a decoded image keeps this
  // very buffer and not a copy.
  result.image.image_data = std::make_shared<const Bytes>(std::move(data));
  return result;
}

// Enough bytes for a 4 x 4 image of any format (64 bits per pixel at most).
VtfTexture texture_4x4(VtfImageFormat format, std::optional<ImageDynamicRange> range) {
  // 4 * 4 * 8 = 128 bytes, more than most formats need. The fill value is arbitrary: tests using
  // this helper look at types and sizes, not at sample values.
  return texture(format, range, std::vector<std::uint8_t>(4 * 4 * 8, 0x42));
}

struct Decoded {
  ImageChannels channels;
  SampleType data_type;
};
// The whole text of the expected error, compared for equality and not as a substring.
struct Fails {
  std::string message;
};

// The variant makes each row either a decoded shape or a failure, so a row cannot state both or
// neither.
struct FormatCase {
  VtfImageFormat format;
  std::variant<Decoded, Fails> outcome;
};

constexpr Decoded kRgbaUint8{ImageChannels::rgba, SampleType::uint8};
constexpr Decoded kRgbUint8{ImageChannels::rgb, SampleType::uint8};

Fails unsupported(const char* name) {
  return Fails{std::string("Unsupported Valve texture format: ") + name};
}

class VtfDecoderFormats : public ::testing::TestWithParam<FormatCase> {};

// Each format with a texture guessed "ldr" and a decoder without its own dynamic range.
TEST_P(VtfDecoderFormats, ChoosesTheDecoderOrFailsBeforeDecoding) {
  const FormatCase& c = GetParam();
  // With no range in the decoder, the bgra8888 row depends on the texture's ldr; the first
  // argument being empty must not matter to the others.
  const VtfDecoder decoder(std::nullopt, std::nullopt);
  const VtfTexture input = texture_4x4(c.format, ImageDynamicRange::ldr);
  if (const auto* fails = std::get_if<Fails>(&c.outcome)) {
    try {
      decoder(input);
      // FAIL returns from the test without throwing, so the handler below does not see it. An
      // exception of another type escapes and is reported by the test framework as a failure.
      FAIL() << "decoded an unsupported format";
    } catch (const NotImplementedError& error) {
      EXPECT_EQ(error.what(), fails->message);
    }
    // Needed because std::get below throws when the row holds a Fails.
    return;
  }
  const Decoded& expected = std::get<Decoded>(c.outcome);
  const AnyImageWithRawData image = decoder(input);
  // Must come before the data call further down, which computes the pixels. It shows that channels
  // and sample type are known without decoding.
  EXPECT_FALSE(image->data().evaluated());
  EXPECT_EQ(image->channels(), expected.channels);
  EXPECT_EQ(image->data_type(), expected.data_type);
  EXPECT_EQ(image->shared_raw(), input.image.image_data);
  const PixelArray& pixels = image->data()();
  EXPECT_EQ(pixels.type(), expected.data_type);
  EXPECT_EQ(pixels.height(), 4u);
  EXPECT_EQ(pixels.width(), 4u);
  // Ties the decoded array to the declared channels, for example 3 samples per pixel for rgb.
  EXPECT_EQ(pixels.channels(), channel_count(expected.channels));
}

// The last argument builds test names from the format, so each format may appear only once. Near
// twins differ on purpose: dxt1 gives rgb but dxt1_onebitalpha gives rgba, and rgba16161616f gives
// float16 but rgba16161616 gives float32.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, VtfDecoderFormats,
    ::testing::Values(
        FormatCase{VtfImageFormat::rgba8888, kRgbaUint8},
        FormatCase{VtfImageFormat::abgr8888, kRgbaUint8},
        FormatCase{VtfImageFormat::rgb888, kRgbUint8},
        FormatCase{VtfImageFormat::bgr888, kRgbUint8},
        FormatCase{VtfImageFormat::rgb565, kRgbUint8},
        FormatCase{VtfImageFormat::i8, Decoded{ImageChannels::l, SampleType::uint8}},
        FormatCase{VtfImageFormat::ia88, Decoded{ImageChannels::la, SampleType::uint8}},
        FormatCase{VtfImageFormat::p8, unsupported("p8")},
        FormatCase{VtfImageFormat::a8, Decoded{ImageChannels::a, SampleType::uint8}},
        FormatCase{VtfImageFormat::rgb888_bluescreen, kRgbaUint8},
        FormatCase{VtfImageFormat::bgr888_bluescreen, kRgbaUint8},
        FormatCase{VtfImageFormat::argb8888, kRgbaUint8},
        FormatCase{VtfImageFormat::bgra8888, kRgbaUint8},
        FormatCase{VtfImageFormat::dxt1, kRgbUint8}, FormatCase{VtfImageFormat::dxt3, kRgbaUint8},
        FormatCase{VtfImageFormat::dxt5, kRgbaUint8},
        FormatCase{VtfImageFormat::bgrx8888, kRgbUint8},
        FormatCase{VtfImageFormat::bgr565, kRgbUint8},
        FormatCase{VtfImageFormat::bgrx5551, kRgbUint8},
        FormatCase{VtfImageFormat::bgra4444, kRgbaUint8},
        FormatCase{VtfImageFormat::dxt1_onebitalpha, kRgbaUint8},
        FormatCase{VtfImageFormat::bgra5551, kRgbaUint8},
        FormatCase{VtfImageFormat::uv88, kRgbUint8},
        FormatCase{VtfImageFormat::uvwq8888, kRgbaUint8},
        FormatCase{VtfImageFormat::rgba16161616f,
                   Decoded{ImageChannels::rgba, SampleType::float16}},
        FormatCase{VtfImageFormat::rgba16161616, Decoded{ImageChannels::rgba, SampleType::float32}},
        FormatCase{VtfImageFormat::uvlx8888, kRgbUint8},
        // Numbers that are not formats, and `none`, have no decoder either.
        FormatCase{static_cast<VtfImageFormat>(27), unsupported("27")},
        FormatCase{VtfImageFormat::none, unsupported("none")}),
    [](const auto& info) { return name(info.param.format); });

// bgra8888 alone depends on the dynamic range: the decoder's, else the texture's.
struct RangeCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::optional<ImageDynamicRange> texture_range;
  std::optional<ImageDynamicRange> decoder_range;
  std::optional<Decoded> expected;  // absent: fails
};

class VtfDecoderBgra8888 : public ::testing::TestWithParam<RangeCase> {};

TEST_P(VtfDecoderBgra8888, FollowsTheEffectiveDynamicRange) {
  const RangeCase& c = GetParam();
  const VtfDecoder decoder(c.decoder_range, std::nullopt);
  const VtfTexture input = texture_4x4(VtfImageFormat::bgra8888, c.texture_range);
  if (!c.expected) {
    try {
      decoder(input);
      FAIL() << "decoded without a dynamic range";
    } catch (const RuntimeError& error) {
      // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(error.what(), "Dynamic range is set neither on VtfTexture nor VtfDecoder");
    }
    return;
  }
  const AnyImageWithRawData image = decoder(input);
  EXPECT_EQ(image->channels(), c.expected->channels);
  EXPECT_EQ(image->data_type(), c.expected->data_type);
  EXPECT_EQ(image->shared_raw(), input.image.image_data);
}

constexpr auto kLdr = ImageDynamicRange::ldr;
constexpr auto kHdr = ImageDynamicRange::hdr;
// The hdr reading of bgra8888 has no alpha channel in its result, unlike the ldr one.
constexpr Decoded kRgbFloat32{ImageChannels::rgb, SampleType::float32};

// Overrides are tried in both directions, so a decoder that always preferred hdr, or always the
// texture's range, would fail a row.
INSTANTIATE_TEST_SUITE_P(
    Ranges, VtfDecoderBgra8888,
    ::testing::Values(RangeCase{"texture_ldr", kLdr, std::nullopt, kRgbaUint8},
                      RangeCase{"texture_hdr", kHdr, std::nullopt, kRgbFloat32},
                      RangeCase{"decoder_ldr_overrides_hdr", kHdr, kLdr, kRgbaUint8},
                      RangeCase{"decoder_hdr_overrides_ldr", kLdr, kHdr, kRgbFloat32},
                      RangeCase{"decoder_hdr_without_guess", std::nullopt, kHdr, kRgbFloat32},
                      RangeCase{"neither", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(VtfDecoder, DynamicRangeChangesNoOtherFormat) {
  const VtfDecoder decoder(kHdr, std::nullopt);
  const AnyImageWithRawData image = decoder(texture_4x4(VtfImageFormat::rgba8888, kHdr));
  EXPECT_EQ(image->data_type(), SampleType::uint8);
  // A format without a decoder fails whatever the dynamic range.
  EXPECT_THROW(decoder(texture_4x4(VtfImageFormat::p8, std::nullopt)), NotImplementedError);
}

TEST(VtfDecoder, OverbrightFactorReachesTheHdrDecoder) {
  // B, G, R, A = 0, 0, 255, 255: red is the factor itself.
  const std::vector<std::uint8_t> pixel = {0, 0, 255, 255};
  // An absent factor must act as 16. These values are exact in binary floating point, so the
  // comparison below needs no tolerance.
  const std::vector<std::pair<std::optional<double>, float>> cases = {
      {std::nullopt, 16.0f}, {16.0, 16.0f}, {2.5, 2.5f}};
  for (const auto& [factor, red] : cases) {
    const VtfDecoder decoder(kHdr, factor);
    // The texture says ldr, so the float result also relies on the decoder's hdr taking
    // precedence.
    const AnyImageWithRawData image = decoder(texture(VtfImageFormat::bgra8888, kLdr, pixel, 1, 1));
    const auto samples = image->data()().samples<float>();
    EXPECT_EQ(samples[0], red);
  }
}

// Block-compressed data covers whole blocks, while the image has the texture's logical size.
TEST(VtfDecoder, PassesTheLogicalSizeOfACompressedTexture) {
  const VtfDecoder decoder(std::nullopt, std::nullopt);
  const VtfTexture input =
      texture(VtfImageFormat::dxt5, kLdr, std::vector<std::uint8_t>(32, 0), 5, 3);
  const AnyImageWithRawData image = decoder(input);
  const PixelArray& pixels = image->data()();
  EXPECT_EQ(pixels.width(), 5u);
  EXPECT_EQ(pixels.height(), 3u);
}

}  // namespace
}  // namespace quarl
