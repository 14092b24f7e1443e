// Every backend over one table: write an image, read it back with quarl, and read it with an
// independent reader (Pillow, libtiff, the suite's own PNG and OpenEXR decoders) and the
// format's own command-line tool, which must agree on the samples and the format's facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/image/io/support.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "support/host_program.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using io_test::holds_samples;
using io_test::pattern_image;
using io_test::read_independently;
using io_test::ScratchDirectory;
using io_test::stored_layout;
using enum SampleType;
using enum ImageChannels;

struct RoundTripCase {
  std::string name;
  std::string format;
  SampleType type;
  ImageChannels channels;
  std::optional<bool> compress;
  /// The sample type the file holds, as the independent reader sees it.
  SampleType stored;
  /// Facts the independent reader reports about the file.
  std::map<std::string, std::string> facts;
  /// What the format's own tool prints about the file (tiffinfo, exrheader): each text as many
  /// times as it is listed.
  std::vector<std::string> tool_says = {};
  std::size_t height = 5;
  std::size_t width = 7;
};

// The command-line tool that describes files of a format, if the format has one.
std::optional<std::string> describing_tool(const std::string& format) {
  if (format == "tiff") return "tiffinfo";
  if (format == "exr") return "exrheader";
  return std::nullopt;
}

class BackendRoundTrip : public ::testing::TestWithParam<RoundTripCase> {
 protected:
  static void SetUpTestSuite() { ImageIO::initialize(); }
};

TEST_P(BackendRoundTrip, WritesReadsBackAndOpensElsewhere) {
  const RoundTripCase& c = GetParam();
  ScratchDirectory directory;
  const fs::path path = directory / ("rock." + c.format);
  ImageIOWriteOptions defaults;
  defaults.compress = c.compress;
  defaults.fps = 5;
  const ImageIO io(c.format, defaults);
  const AnyImage image = pattern_image(c.type, c.channels, c.height, c.width);
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));

  const auto stored = read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sample_type, to_string(c.stored));
  EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
  for (const auto& [fact, value] : c.facts) {
    const auto found = stored[0].info.find(fact);
    ASSERT_NE(found, stored[0].info.end()) << fact;
    EXPECT_EQ(found->second, value) << fact;
  }
  if (const auto tool = describing_tool(c.format)) {
    const std::string said =
        io_test::command_output(*tool + " " + testing_support::host_quoted(path));
    for (const std::string& text : c.tool_says) {
      const auto listed = std::count(c.tool_says.begin(), c.tool_says.end(), text);
      std::ptrdiff_t found = 0;
      for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) {
        ++found;
      }
      EXPECT_EQ(found, listed) << text << "\n" << said;
    }
  }
}

// TIFF: orientation 1, LZW (5) unless switched off (1); straight alpha, which FreeImage marks for
// integer samples only. Floating-point samples of any precision are stored as 32-bit floats.
const RoundTripCase kTiff[] = {
    {"tiff_uint8_rgb",
     "tiff",
     uint8,
     rgb,
     true,
     uint8,
     {{"orientation", "1"}, {"compression", "5"}},
     {"Compression Scheme: LZW"}},
    {"tiff_uint8_rgba_uncompressed",
     "tiff",
     uint8,
     rgba,
     false,
     uint8,
     {{"compression", "1"}, {"alpha", "unassociated"}},
     {"Compression Scheme: None"}},
    {"tiff_uint8_l_default",
     "tiff",
     uint8,
     l,
     std::nullopt,
     uint8,
     {{"compression", "5"}},
     {"Compression Scheme: LZW"}},
    {"tiff_uint8_la", "tiff", uint8, la, true, uint8, {{"alpha", "unassociated"}}},
    {"tiff_uint8_a_uncompressed", "tiff", uint8, a, false, uint8, {{"compression", "1"}}},
    {"tiff_uint16_rgb_uncompressed", "tiff", uint16, rgb, false, uint16, {{"compression", "1"}}},
    {"tiff_uint16_rgba", "tiff", uint16, rgba, true, uint16, {{"alpha", "unassociated"}}},
    {"tiff_uint16_l", "tiff", uint16, l, true, uint16, {{"compression", "5"}}},
    {"tiff_float16_rgb", "tiff", float16, rgb, true, float32, {{"compression", "5"}}},
    {"tiff_float16_a_uncompressed", "tiff", float16, a, false, float32, {{"compression", "1"}}},
    {"tiff_float32_rgba", "tiff", float32, rgba, true, float32, {{"alpha", "none"}}},
    {"tiff_float32_l_uncompressed", "tiff", float32, l, false, float32, {{"compression", "1"}}},
};

// TGA header byte 2: 1/9 colour-mapped, 2/10 true colour, 9/10 run-length. Long runs of equal
// pixels next to varied ones (a wide pattern) exercise both kinds of run-length packets.
const RoundTripCase kTga[] = {
    {"tga_rgb_default",
     "tga",
     uint8,
     rgb,
     std::nullopt,
     uint8,
     {{"image_type", "10"}, {"alpha_bits", "0"}},
     {},
     6,
     131},
    {"tga_rgb_uncompressed",
     "tga",
     uint8,
     rgb,
     false,
     uint8,
     {{"image_type", "2"}, {"alpha_bits", "0"}},
     {},
     6,
     131},
    {"tga_rgba_rle",
     "tga",
     uint8,
     rgba,
     true,
     uint8,
     {{"image_type", "10"}, {"alpha_bits", "8"}},
     {},
     6,
     131},
    {"tga_rgba_uncompressed",
     "tga",
     uint8,
     rgba,
     false,
     uint8,
     {{"image_type", "2"}, {"alpha_bits", "8"}},
     {},
     6,
     131},
    {"tga_la_rle",
     "tga",
     uint8,
     la,
     true,
     uint8,
     {{"image_type", "10"}, {"alpha_bits", "8"}},
     {},
     6,
     131},
    {"tga_l_rle",
     "tga",
     uint8,
     l,
     true,
     uint8,
     {{"image_type", "9"}, {"alpha_bits", "0"}},
     {},
     6,
     131},
    {"targa_a_uncompressed",
     "targa",
     uint8,
     a,
     false,
     uint8,
     {{"image_type", "1"}, {"alpha_bits", "0"}},
     {},
     6,
     131},
};

// PNG and APNG: 8 and 16 bits; format names in any letter case.
const RoundTripCase kPng[] = {
    {"png_uint8_rgb", "png", uint8, rgb, std::nullopt, uint8, {}},
    {"PNG_uint8_rgba_uncompressed", "PNG", uint8, rgba, false, uint8, {}},
    {"png_uint8_l_compressed", "png", uint8, l, true, uint8, {}},
    {"png_uint8_la", "png", uint8, la, std::nullopt, uint8, {}},
    {"png_uint8_a_uncompressed", "png", uint8, a, false, uint8, {}},
    {"png_uint16_rgb", "png", uint16, rgb, std::nullopt, uint16, {}},
    {"png_uint16_rgba_uncompressed", "png", uint16, rgba, false, uint16, {}},
    {"png_uint16_l_compressed", "png", uint16, l, true, uint16, {}},
    {"apng_uint8_rgba", "apng", uint8, rgba, std::nullopt, uint8, {}},
    {"apng_uint8_la_uncompressed", "apng", uint8, la, false, uint8, {}},
    {"apng_uint16_rgb_compressed", "apng", uint16, rgb, true, uint16, {}},
};

// OpenEXR: half floats stay half floats, single floats single floats, both without loss; ZIP
// (3) unless switched off (0).
const std::string kHalf = "16-bit floating-point";
const std::string kFloat = "32-bit floating-point";
const std::string kZip = "compression (type compression): zip, multi-scanline blocks";
const std::string kNone = "compression (type compression): none";

const RoundTripCase kExr[] = {
    {"exr_float16_rgb_default",
     "exr",
     float16,
     rgb,
     std::nullopt,
     float16,
     {{"compression", "3"}},
     {kHalf, kHalf, kHalf, kZip}},
    {"exr_float16_rgba_uncompressed",
     "exr",
     float16,
     rgba,
     false,
     float16,
     {{"compression", "0"}},
     {kHalf, kHalf, kHalf, kHalf, kNone}},
    {"exr_float16_l", "exr", float16, l, true, float16, {{"compression", "3"}}, {kHalf, kZip}},
    {"exr_float16_la", "exr", float16, la, true, float16, {}, {kHalf, kHalf, kHalf, kHalf, kZip}},
    {"exr_float32_rgb_uncompressed",
     "exr",
     float32,
     rgb,
     false,
     float32,
     {{"compression", "0"}},
     {kFloat, kFloat, kFloat, kNone}},
    {"exr_float32_rgba_default",
     "exr",
     float32,
     rgba,
     std::nullopt,
     float32,
     {},
     {kFloat, kFloat, kFloat, kFloat, kZip}},
    {"exr_float32_a_uncompressed", "exr", float32, a, false, float32, {}, {kFloat, kNone}},
    {"exr_float32_la",
     "exr",
     float32,
     la,
     true,
     float32,
     {},
     {kFloat, kFloat, kFloat, kFloat, kZip}},
    // Several compressed blocks of 16 lines.
    {"exr_float32_rgb_tall", "exr", float32, rgb, std::nullopt, float32, {}, {}, 37, 3},
};

std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Tiff, BackendRoundTrip, ::testing::ValuesIn(kTiff), case_name);
INSTANTIATE_TEST_SUITE_P(Tga, BackendRoundTrip, ::testing::ValuesIn(kTga), case_name);
INSTANTIATE_TEST_SUITE_P(Png, BackendRoundTrip, ::testing::ValuesIn(kPng), case_name);
INSTANTIATE_TEST_SUITE_P(Exr, BackendRoundTrip, ::testing::ValuesIn(kExr), case_name);

}  // namespace
}  // namespace quarl
