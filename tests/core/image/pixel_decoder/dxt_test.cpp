/*
 * Checks the DXT1, DXT3 and DXT5 decoders against three kinds of expectation: Pillow's decoding of
 * the same random blocks, hand-computed colours of explicit blocks, and the corner of a larger
 * decoding for cropped sizes. The Pillow comparison needs a host Python, which the suite setup
 * runs once; its output stays in a static map that the fixture's tests only read. The decoders
 * share one signature (blocks, width, height), so the tests pass them around as function pointers.
 * Decoding happens when an image's data is evaluated, which is also when a short buffer is
 * reported.
 */
#include "quarl/core/image/pixel_decoder/dxt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "support/host_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using PlainDecoder = AnyImageWithRawData (*)(SharedBytes, std::size_t, std::size_t);

SharedBytes bytes(std::vector<std::uint8_t> values) {
  return std::make_shared<const Bytes>(std::move(values));
}

// The samples are copied out, so the result stays valid after the image, often a temporary, is
// gone.
std::vector<std::uint8_t> samples_of(const AnyImageWithRawData& image) {
  const auto samples = image->data()().samples<std::uint8_t>();
  return {samples.begin(), samples.end()};
}

// --- Against an independent decoder: Pillow's DDS reader on the same random blocks. -----------

constexpr std::size_t kWidth = 256;
// Both sizes are multiples of four, so the blocks fill the picture exactly and no cropping enters
// the comparison with Pillow.
constexpr std::size_t kHeight = 64;  // 64 x 16 = 1024 blocks per format

// Writes the low byte first, as DDS requires on whatever host the test runs: 0x1000 becomes 00 10
// 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A minimal DDS file: magic, 124-byte header with a FourCC pixel format, then the blocks.
std::vector<std::uint8_t> dds_file(const char* fourcc, ByteView blocks) {
  std::vector<std::uint8_t> out = {'D', 'D', 'S', ' '};
  // The header size counts the 31 words from this one to the last zero before the blocks: 5 up to
  // the data size, 13 zeros, 3 for the pixel format's size, flag and FourCC, 5 zeros, the caps and
  // 4 zeros. Adding or dropping a word would shift the blocks.
  put_u32(out, 124);
  put_u32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, size
  put_u32(out, kHeight);
  put_u32(out, kWidth);
  put_u32(out, static_cast<std::uint32_t>(blocks.size()));
  for (int i = 0; i < 2 + 11; ++i) put_u32(out, 0);  // depth, mipmaps, reserved
  put_u32(out, 32);
  put_u32(out, 0x4);  // FourCC
  // Exactly four characters are copied, without the terminator, so fourcc must have at least four.
  out.insert(out.end(), fourcc, fourcc + 4);
  // The bit count and the four channel masks, which have no meaning when a FourCC names the
  // format.
  for (int i = 0; i < 5; ++i) put_u32(out, 0);
  put_u32(out, 0x1000);  // texture
  for (int i = 0; i < 4; ++i) put_u32(out, 0);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// Random blocks with both DXT1 colour modes (first colour <= second in about half of them, and
// equal in some) and both DXT5 alpha modes (first alpha <= second, likewise).
SharedBytes random_blocks(std::size_t block_bytes, std::uint32_t seed) {
  // The fixed seed gives the same blocks on every run, so a mismatch can be reproduced.
  std::mt19937 generator(seed);
  // 64 x 16 blocks make 8192 bytes for DXT1 and 16384 for the two formats with 16-byte blocks.
  auto blocks = std::make_shared<Bytes>(kWidth / 4 * kHeight / 4 * block_bytes);
  for (auto& byte : *blocks) byte = static_cast<std::uint8_t>(generator());
  // The colour half is the last eight bytes of a block: offset 0 in DXT1, offset 8 behind the
  // alpha half of DXT3 and DXT5.
  const std::size_t colour_at = block_bytes - 8;
  for (std::size_t at = 0; at < blocks->size(); at += block_bytes) {
    // Two random 16-bit colours are equal only once in 65536 blocks, so about one block in eight
    // gets its first colour copied over the second.
    if (generator() % 8 == 0) {
      (*blocks)[at + colour_at + 2] = (*blocks)[at + colour_at];
      (*blocks)[at + colour_at + 3] = (*blocks)[at + colour_at + 1];
    }
    // In DXT5 the first two bytes are the alpha end points, made equal here. DXT3 blocks pass
    // through this too, where the bytes are just explicit alpha values.
    if (block_bytes == 16 && generator() % 8 == 0) (*blocks)[at + 1] = (*blocks)[at];
  }
  return blocks;
}

// Takes paths without extension and writes name.rgba beside name.dds. A file Pillow cannot open,
// or one in another mode, ends the script with a non-zero status.
constexpr const char* kPillowScript = R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    with Image.open(name + '.dds') as image:
        assert image.mode == 'RGBA', image.mode
        with open(name + '.rgba', 'wb') as out:
            out.write(image.tobytes())
)";

struct Reference {
  const char* fourcc;
  std::size_t block_bytes;
  SharedBytes blocks;
  // Stays empty until the setup has read Pillow's output, and remains so if the script failed.
  std::vector<std::uint8_t> rgba;  // Pillow's decoding
};

class DxtAgainstPillow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The map is on the heap and belongs to the suite: created here, deleted in TearDownTestSuite.
    references_ = new std::map<std::string, Reference>{
        {"DXT1", {"DXT1", 8, random_blocks(8, 1), {}}},
        {"DXT3", {"DXT3", 16, random_blocks(16, 3), {}}},
        {"DXT5", {"DXT5", 16, random_blocks(16, 5), {}}},
    };
    const fs::path dir = testing_support::make_unique_directory("quarl-dxt-");
    std::ofstream(dir / "dump.py", std::ios::binary) << kPillowScript;
    std::string command = "/usr/bin/python3 " + testing_support::host_quoted(dir / "dump.py");
    // The temporary stream closes at the end of its statement, so each file is complete on disk
    // before the command runs. One command takes all three names and starts Python once.
    for (auto& [name, reference] : *references_) {
      const auto file = dds_file(reference.fourcc, *reference.blocks);
      std::ofstream(dir / (name + ".dds"), std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()),
                 static_cast<std::streamsize>(file.size()));
      command += " " + testing_support::host_quoted(dir / name);
    }
    const auto pillow = testing_support::run_host_command(command);
    // EXPECT lets the setup go on to remove the directory after a failure; an ASSERT would return
    // before that.
    EXPECT_EQ(pillow.status, 0) << pillow.output;
    if (pillow.status == 0) {
      for (auto& [name, reference] : *references_) {
        std::ifstream in(dir / (name + ".rgba"), std::ios::binary);
        reference.rgba.assign(std::istreambuf_iterator<char>(in), {});
      }
    }
    fs::remove_all(dir);
  }

  static void TearDownTestSuite() {
    delete references_;
    references_ = nullptr;
  }

  // Checks for 256 x 64 x 4 = 65536 bytes, so a failed Pillow run shows up in each test that uses
  // the data. An unknown name throws from at().
  static const Reference& reference(const std::string& name) {
    const Reference& found = references_->at(name);
    EXPECT_EQ(found.rgba.size(), kWidth * kHeight * 4) << "Pillow did not decode " << name;
    return found;
  }

  static std::map<std::string, Reference>* references_;
};

std::map<std::string, Reference>* DxtAgainstPillow::references_ = nullptr;

// Sizes are asserted first because the loop indexes both buffers by the first one's length.
void expect_same_pixels(const std::vector<std::uint8_t>& actual,
                        const std::vector<std::uint8_t>& expected, std::size_t channels) {
  ASSERT_EQ(actual.size(), expected.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The counter goes up for every differing sample, but only the first five are printed, so a
    // broken decoder does not flood the log.
    if (actual[i] != expected[i] && differing++ < 5) {
      // Turns a sample index back into a position: with four channels, sample 1030 is pixel 257,
      // at (1, 1), channel 2.
      const std::size_t pixel = i / channels;
      ADD_FAILURE() << "pixel (" << pixel % kWidth << ", " << pixel / kWidth << ") channel "
                    << i % channels << ": " << int(actual[i]) << " != " << int(expected[i]);
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST_F(DxtAgainstPillow, RgbaDecodersMatchSampleForSample) {
  const std::array<std::pair<std::string, PlainDecoder>, 3> decoders = {{
      {"DXT1", decode_dxt1_rgba},
      {"DXT3", decode_dxt3},
      {"DXT5", decode_dxt5},
  }};
  for (const auto& [name, decoder] : decoders) {
    SCOPED_TRACE(name);
    const Reference& ref = reference(name);
    const AnyImageWithRawData image = decoder(ref.blocks, kWidth, kHeight);
    EXPECT_EQ(image->channels(), ImageChannels::rgba);
    expect_same_pixels(samples_of(image), ref.rgba, 4);
  }
}

// Without alpha, DXT1's transparent black (three-colour mode, index 3) is plain black: Pillow's
// RGBA with alpha dropped.
TEST_F(DxtAgainstPillow, Dxt1RgbIsTheRgbaDecodingWithoutAlpha) {
  const Reference& ref = reference("DXT1");
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < ref.rgba.size(); ++i) {
    // Every fourth sample, at index 3, 7 and so on, is alpha.
    if (i % 4 != 3) expected.push_back(ref.rgba[i]);
  }
  const AnyImageWithRawData image = decode_dxt1_rgb(ref.blocks, kWidth, kHeight);
  EXPECT_EQ(image->channels(), ImageChannels::rgb);
  expect_same_pixels(samples_of(image), expected, 3);
}

// --- Explicit blocks and cropping. ------------------------------------------------------------

// Colours 0x001F (blue) <= 0xF800 (red): three-colour mode; every row has indices 0, 1, 2, 3.
const std::vector<std::uint8_t> kThreeColourBlock = {0x1F, 0x00, 0x00, 0xF8,
                                                     0xE4, 0xE4, 0xE4, 0xE4};

// The byte 0xE4 is 11 10 01 00 in binary and is read from the low bits, giving indices 0, 1, 2, 3
// from left to right. Index 2 is the midpoint of blue and red, 255 / 2 cut down to 127, and index
// 3 is black with alpha 0. Height 1 keeps just the block's first row.
TEST(DxtDecoders, ThreeColourBlockGivesMidpointAndTransparentBlack) {
  const auto rgba = samples_of(decode_dxt1_rgba(bytes(kThreeColourBlock), 4, 1));
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0,
                                             0, 0}));
  const auto rgb = samples_of(decode_dxt1_rgb(bytes(kThreeColourBlock), 4, 1));
  EXPECT_EQ(rgb, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 127, 0, 127, 0, 0, 0}));
}

TEST(DxtDecoders, Dxt3AndDxt5ColourBlocksAlwaysUseFourColours) {
  // The same colour half behind opaque alpha: index 3 is two thirds of the way to red, not black.
  std::vector<std::uint8_t> dxt3(8, 0xFF);
  dxt3.insert(dxt3.end(), kThreeColourBlock.begin(), kThreeColourBlock.end());
  // Both alpha end points are 255 and the index bits are zero, so each pixel takes the first end
  // point and is opaque.
  std::vector<std::uint8_t> dxt5 = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  dxt5.insert(dxt5.end(), kThreeColourBlock.begin(), kThreeColourBlock.end());
  // Index 2 is one third of the way from blue to red (85, 0, 170) and index 3 two thirds (170, 0,
  // 85), although the colours are in the order that means three colours in DXT1.
  for (PlainDecoder decoder : {decode_dxt3, decode_dxt5}) {
    const auto rgba = samples_of(decoder(bytes(decoder == decode_dxt3 ? dxt3 : dxt5), 4, 1));
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255, 85, 0, 170, 255, 170,
                                               0, 85, 255}));
  }
}

// A texture smaller than its block grid is the top-left corner of the whole grid's decoding.
struct CropCase {
  std::string name;
  PlainDecoder decoder;
  std::size_t block_bytes;
  std::size_t logical_width, logical_height;
  // The logical size with each side rounded up to a multiple of four: 9 x 2 needs 12 x 4, three
  // blocks.
  std::size_t physical_width, physical_height;
};

class DxtCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(DxtCrop, KeepsTheTopLeftLogicalArea) {
  const CropCase& c = GetParam();
  std::mt19937 generator(11);
  auto blocks =
      std::make_shared<Bytes>(c.physical_width / 4 * c.physical_height / 4 * c.block_bytes);
  for (auto& byte : *blocks) byte = static_cast<std::uint8_t>(generator());

  // The same blocks are decoded at both sizes, so the full decoding serves as the reference for
  // the cropped one.
  const AnyImageWithRawData cropped = c.decoder(blocks, c.logical_width, c.logical_height);
  const PixelArray& small = cropped->data()();
  const AnyImageWithRawData uncropped = c.decoder(blocks, c.physical_width, c.physical_height);
  const PixelArray& whole = uncropped->data()();
  // The size must hold before the loop, which computes its offsets from the logical width.
  ASSERT_EQ(small.height(), c.logical_height);
  ASSERT_EQ(small.width(), c.logical_width);
  const std::size_t channels = whole.channels();
  const auto expected = whole.samples<std::uint8_t>();
  const auto actual = small.samples<std::uint8_t>();
  for (std::size_t y = 0; y < c.logical_height; ++y) {
    for (std::size_t x = 0; x < c.logical_width * channels; ++x) {
      // The two pictures have different row lengths. For 5 x 3 RGBA, row 1 starts at sample 20 in
      // the cropped picture and at sample 32 in the 8-pixel-wide one.
      ASSERT_EQ(actual[y * c.logical_width * channels + x],
                expected[y * c.physical_width * channels + x])
          << "row " << y << " sample " << x;
    }
  }
  // Cropping affects the pixels only; the image keeps the very buffer it was given, with all of
  // its blocks.
  EXPECT_EQ(cropped->shared_raw(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DxtCrop,
                         ::testing::Values(CropCase{"dxt5_5x3", decode_dxt5, 16, 5, 3, 8, 4},
                                           CropCase{"dxt1_1x1", decode_dxt1_rgba, 8, 1, 1, 4, 4},
                                           CropCase{"dxt1_rgb_6x6", decode_dxt1_rgb, 8, 6, 6, 8, 8},
                                           CropCase{"dxt3_9x2", decode_dxt3, 16, 9, 2, 12, 4}),
                         [](const auto& info) { return info.param.name; });

// A 5 x 3 picture spans 2 x 1 blocks of 16 bytes, so 32 are needed and 31 is the nearest failing
// size.
TEST(DxtDecoders, TooFewBytesFailAtEvaluationWithRawStillReadable) {
  const SharedBytes encoded = bytes(std::vector<std::uint8_t>(31, 0xAB));
  const AnyImageWithRawData image = decode_dxt5(encoded, 5, 3);
  // Checked before the first data()(): the decoder call itself must neither decode nor complain.
  EXPECT_FALSE(image->data().evaluated());
  try {
    image->data()();
    FAIL() << "a short buffer decoded";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Too few bytes for a 5 x 3 DXT5 image: 32 needed, 31 given");
  }
  EXPECT_EQ(image->raw(), *encoded);
  // A 1 x 1 DXT1 texture still needs its whole 8-byte block.
  EXPECT_THROW(decode_dxt1_rgb(bytes(std::vector<std::uint8_t>(7)), 1, 1)->data()(), ValueError);
}

}  // namespace
}  // namespace quarl
