// The packed 16-bit and padded 32-bit VTF formats end to end: stored pixels with known bit
// patterns go through the built program by every route (conversion with readback, mipmap filter,
// separated channels, raw output) and come out as an independent reader sees them; files whose
// data is short or whose size overflows fail alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/image/io/support.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using io_test::read_independently;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

// A 2 x 2 texture: its stored bytes and the samples it decodes to, row by row.
struct FormatCase {
  VtfImageFormat format;
  Bytes stored;
  std::size_t channels;
  std::vector<double> expected;
};

// Words are little-endian. 5-bit fields 1, 16, 30 and 31 widen to 8, 132, 247 and 255; 6-bit 33
// to 134; 4-bit v to 17 v. Every third pixel has fields that all differ, so that a field read
// from the wrong bits shows.
const std::vector<FormatCase> kCases = {
    // 0x0000, 0xFFFF, 0x0C3E (blue 30, green 33, red 1), 0xF800 (red 31).
    {VtfImageFormat::bgr565,
     {0x00, 0x00, 0xFF, 0xFF, 0x3E, 0x0C, 0x00, 0xF8},
     3,
     {0, 0, 0, 255, 255, 255, 8, 134, 247, 255, 0, 0}},
    // The same words with red in the low bits.
    {VtfImageFormat::rgb565,
     {0x00, 0x00, 0xFF, 0xFF, 0x3E, 0x0C, 0x00, 0xF8},
     3,
     {0, 0, 0, 255, 255, 255, 247, 134, 8, 0, 0, 255}},
    // 0x0000, 0x7FFF, 0x861E (x set; blue 30, green 16, red 1), 0x7C00 (red 31).
    {VtfImageFormat::bgrx5551,
     {0x00, 0x00, 0xFF, 0x7F, 0x1E, 0x86, 0x00, 0x7C},
     3,
     {0, 0, 0, 255, 255, 255, 8, 132, 247, 255, 0, 0}},
    // 0x0000, 0xFFFF, 0x061E, 0x8000 (alpha only).
    {VtfImageFormat::bgra5551,
     {0x00, 0x00, 0xFF, 0xFF, 0x1E, 0x06, 0x00, 0x80},
     4,
     {0, 0, 0, 0, 255, 255, 255, 255, 8, 132, 247, 0, 0, 0, 0, 255}},
    // 0x0000, 0xFFFF (white and opaque, not 240), 0x4321, 0xF000 (alpha only).
    {VtfImageFormat::bgra4444,
     {0x00, 0x00, 0xFF, 0xFF, 0x21, 0x43, 0x00, 0xF0},
     4,
     {0, 0, 0, 0, 255, 255, 255, 255, 51, 34, 17, 68, 0, 0, 0, 255}},
    {VtfImageFormat::bgrx8888,
     {10, 20, 30, 40, 0, 128, 255, 255, 1, 2, 3, 0, 255, 255, 255, 7},
     3,
     {30, 20, 10, 255, 128, 0, 3, 2, 1, 255, 255, 255}},
    {VtfImageFormat::uvwq8888,
     {10, 20, 30, 40, 0, 255, 128, 127, 1, 2, 3, 4, 255, 0, 0, 0},
     4,
     {10, 20, 30, 40, 0, 255, 128, 127, 1, 2, 3, 4, 255, 0, 0, 0}},
    {VtfImageFormat::uvlx8888,
     {10, 20, 30, 40, 0, 255, 128, 127, 1, 2, 3, 4, 255, 0, 0, 9},
     3,
     {10, 20, 30, 0, 255, 128, 1, 2, 3, 255, 0, 0}},
};

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Two mipmap levels: 1 x 1 holding the case's first pixel, then the 2 x 2 texture.
void write_case(const fs::path& path, const FormatCase& c) {
  test::VtfBuilder builder;
  builder.minor = 4;
  builder.format = c.format;
  builder.width = 2;
  builder.height = 2;
  builder.num_mipmaps = 2;
  const std::size_t pixel_bytes = c.stored.size() / 4;
  Bytes data(c.stored.begin(), c.stored.begin() + static_cast<std::ptrdiff_t>(pixel_bytes));
  data.insert(data.end(), c.stored.begin(), c.stored.end());
  builder.high_res_data = data;
  builder.write(path);
}

// Channels `first` to `last` (exclusive) of the first `pixels` pixels of `samples`.
std::vector<double> channels_of(const std::vector<double>& samples, std::size_t channels,
                                std::size_t first, std::size_t last, std::size_t pixels) {
  std::vector<double> selected;
  for (std::size_t p = 0; p < pixels; ++p) {
    for (std::size_t k = first; k < last; ++k) selected.push_back(samples[p * channels + k]);
  }
  return selected;
}

void expect_stored(const fs::path& file, std::size_t width, std::size_t height,
                   std::size_t channels, const std::vector<double>& samples) {
  SCOPED_TRACE(path_to_utf8(file.filename()));
  ASSERT_TRUE(fs::exists(file));
  const auto stored = read_independently(file);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].width, width);
  EXPECT_EQ(stored[0].height, height);
  EXPECT_EQ(stored[0].channels, channels);
  EXPECT_EQ(stored[0].samples, samples);
}

class PackedFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in());
    for (const FormatCase& c : kCases) write_case(in() / (name(c.format) + ".vtf"), c);
  }
  testing_support::ProgramRun quarl(const std::string& options, const fs::path& out) {
    return run_program("--no-progress --readback " + options + " -o " + shell_quoted(out) + " " +
                       shell_quoted(in()));
  }
  fs::path in() const { return tree_.path() / "in"; }
  ScratchDirectory tree_;
};

TEST_F(PackedFormats, ConvertToTheExpectedPixels) {
  const fs::path out = tree_.directory("default");
  const auto run = quarl("", out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const FormatCase& c : kCases) {
    expect_stored(out / (name(c.format) + ".tiff"), 2, 2, c.channels, c.expected);
  }
}

TEST_F(PackedFormats, EveryMipmapWithChannelsSeparated) {
  const fs::path out = tree_.directory("separated");
  const auto run = quarl("--mipmaps --separate-channels -f png", out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const FormatCase& c : kCases) {
    const std::string stem = name(c.format);
    expect_stored(out / (stem + "_mip0_rgb.png"), 2, 2, 3,
                  channels_of(c.expected, c.channels, 0, 3, 4));
    expect_stored(out / (stem + "_mip1_rgb.png"), 1, 1, 3,
                  channels_of(c.expected, c.channels, 0, 3, 1));
    EXPECT_EQ(fs::exists(out / (stem + "_mip0_a.png")), c.channels == 4);
    if (c.channels == 4) {
      expect_stored(out / (stem + "_mip0_a.png"), 2, 2, 1,
                    channels_of(c.expected, c.channels, 3, 4, 4));
    }
  }
}

TEST_F(PackedFormats, RawOutputIsTheStoredBytes) {
  const fs::path out = tree_.directory("raw");
  const auto run = quarl("--raw --mipmaps", out);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const FormatCase& c : kCases) {
    const std::string stem = name(c.format);
    EXPECT_EQ(read_bytes(out / (stem + "_mip0.raw")), c.stored) << stem;
    EXPECT_EQ(read_bytes(out / (stem + "_mip1.raw")).size(), c.stored.size() / 4) << stem;
  }
}

// Short data and a size past any file fail like every other format, naming the image, its offset
// and the bytes wanted and available; the other files are converted.
TEST(PackedFormatsBadInput, ShortOrOverflowingDataFailsThatFileOnly) {
  ScratchDirectory tree;
  const fs::path in = tree.directory("in");
  write_case(in / "good.vtf", kCases.back());

  test::VtfBuilder short_data;
  short_data.minor = 4;
  short_data.format = VtfImageFormat::bgr565;
  short_data.width = 4;
  short_data.height = 4;
  const test::VtfBuilt built = short_data.build();
  test::VtfBuilder::write_file(in / "short.vtf",
                               test::truncated(built.bytes, built.bytes.size() - 1));

  test::VtfBuilder huge;
  huge.minor = 2;
  huge.format = VtfImageFormat::uvwq8888;
  huge.width = 65535;
  huge.height = 65535;
  huge.num_frames = 65535;
  huge.high_res_data = Bytes(100, 0x5A);
  huge.write(in / "huge.vtf");

  const auto run = run_program("--no-progress --num-workers 1 " + shell_quoted(in));
  EXPECT_EQ(run.status, 1);
  const auto error_for = [&](const char* file, const std::string& message) {
    return "Error while processing " + quoted_form(path_to_utf8(in / file)) +
           ": EndOfDataError: " + message;
  };
  const std::string offset = std::to_string(*built.high_res_offset);
  EXPECT_NE(run.err.find(error_for("short.vtf",
                                   "End of data while reading high-resolution image (mipmap 0, "
                                   "frame 0, face 0, slice 0) of resource entry 0 at offset " +
                                       offset + ": wanted 32 bytes, 31 available")),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(error_for("huge.vtf",
                                   "End of data while reading high-resolution image (mipmap 0, "
                                   "frame 0, face 0, slice 0) at offset 80: wanted 17179344900 "
                                   "bytes, 100 available")),
            std::string::npos)
      << run.err;
  const std::regex error_line("^Error while processing ", std::regex::multiline);
  EXPECT_EQ(std::distance(std::sregex_iterator(run.err.begin(), run.err.end(), error_line),
                          std::sregex_iterator()),
            2)
      << run.err;
  EXPECT_TRUE(fs::exists(in / "good.tiff"));
}

}  // namespace
}  // namespace quarl
