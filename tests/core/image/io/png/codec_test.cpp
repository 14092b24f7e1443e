/*
 * Checks the PNG writer by reading its output back with the project's own reader and with
 * independent decoders. Tests build pixels with make_pixels, encode them with png::write or
 * png::encode, and compare the samples that png::Reader, libpng, Pillow and apngdis return.
 * Because Pillow and apngdis may change the layout, as_pillow_sees and as_rgba8 first convert the
 * expected samples to match. Other tests parse the chunks themselves to check filter types, data
 * splitting and animation headers, or check that unusable input is refused. The Pillow and apngdis
 * checks run programs on the host, which must have them installed.
 */
#include "quarl/core/image/io/png/codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/image/io/png/png_test_support.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/png/chunks.hpp"
#include "quarl/core/image/io/png/encoder.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

using png_test::Content;
using png_test::make_pixels;
using png_test::ScratchDirectory;
using ::testing::HasSubstr;

// Pillow's mode for a PNG layout: it keeps 16-bit grey, reduces other 16-bit layouts to 8 bits,
// and opens 16-bit grey + alpha as RGBA.
std::string pillow_mode(SampleType type, std::size_t channels) {
  // Indexed by channel count, with an empty entry for zero. The table ends at four channels, so
  // callers must not pass more.
  static const char* const kModes[] = {"", "L", "LA", "RGB", "RGBA"};
  if (type == SampleType::uint16 && channels <= 2) return channels == 1 ? "I" : "RGBA";
  return kModes[channels];
}

// The samples Pillow gives for `pixels`.
std::vector<std::uint32_t> as_pillow_sees(const PixelArray& pixels) {
  auto values = png_test::sample_values(pixels);
  // 8-bit samples and 16-bit grey reach Pillow unchanged; everything past this line is 16-bit with
  // two or more channels.
  if (pixels.type() == SampleType::uint8 || pixels.channels() == 1) return values;
  // Keeps the high byte of each sample, so 0x12ff becomes 0x12.
  for (auto& value : values) value >>= 8;
  if (pixels.channels() != 2) return values;
  std::vector<std::uint32_t> rgba;
  // Grey and alpha pairs become four values with the grey repeated: (0x12, 0x80) turns into (0x12,
  // 0x12, 0x12, 0x80).
  for (std::size_t i = 0; i < values.size(); i += 2) {
    rgba.insert(rgba.end(), {values[i], values[i], values[i], values[i + 1]});
  }
  return rgba;
}

png::WriteSettings with_level(int level) {
  png::WriteSettings settings;
  settings.compression_level = level;
  return settings;
}

png::WriteSettings animated(std::optional<png::FrameDelay> delay) {
  png::WriteSettings settings;
  settings.animated = true;
  settings.delay = delay;
  return settings;
}

// The result points into the caller's vector, so that vector must stay alive and must not grow
// while the pointers are in use.
std::vector<const PixelArray*> pointers(const std::vector<PixelArray>& frames) {
  std::vector<const PixelArray*> result;
  for (const auto& frame : frames) result.push_back(&frame);
  return result;
}

// Reads until next_frame returns nothing, so a caller can check the frame count as well as the
// samples.
std::vector<PixelArray> read_all(const std::filesystem::path& file) {
  png::Reader reader(file);
  std::vector<PixelArray> frames;
  while (auto frame = reader.next_frame()) frames.push_back(std::move(*frame));
  return frames;
}

struct RoundTripCase {
  SampleType type;
  std::size_t channels;
  std::size_t height;
  std::size_t width;
  Content content;
};

std::vector<RoundTripCase> round_trip_cases() {
  struct Shape {
    std::size_t height, width;
    Content content;
  };
  // A single pixel, one long row and one tall column (row ends and the first row's filters),
  // odd sizes that leave partial vector blocks, each kind of content, and a short wide image
  // whose filtering trial takes every row.
  static constexpr Shape kShapes[] = {
      {1, 1, Content::noise},           {1, 4099, Content::smooth},
      {4099, 1, Content::noise},        {29, 37, Content::noise},
      {64, 48, Content::smooth},        {64, 48, Content::block_palette},
      {4, 3001, Content::block_palette}};
  // Two sample types, four channel counts and seven shapes give 56 cases.
  std::vector<RoundTripCase> cases;
  for (SampleType type : {SampleType::uint8, SampleType::uint16}) {
    for (std::size_t channels = 1; channels <= 4; ++channels) {
      for (const Shape& shape : kShapes) {
        cases.push_back({type, channels, shape.height, shape.width, shape.content});
      }
    }
  }
  return cases;
}

std::string round_trip_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
  // Indexed by the numeric value of Content, so the order must follow that enum's declaration.
  // Each name also has to be unique within the suite, which type, channels, size and content
  // together ensure.
  static const char* const kContents[] = {"noise", "smooth", "blocks"};
  const auto& c = info.param;
  return std::string(to_string(c.type)) + "_c" + std::to_string(c.channels) + "_" +
         std::to_string(c.height) + "x" + std::to_string(c.width) + "_" +
         kContents[static_cast<int>(c.content)];
}

// ScratchDirectory already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PngRoundTrip : public ScratchDirectory,
                     public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PngRoundTrip, OurReaderLibpngAndPillowReadBackTheSamples) {
  const auto& c = GetParam();
  const PixelArray pixels = make_pixels(c.type, c.height, c.width, c.channels, c.content);
  const auto file = path("image.png");
  const PixelArray* frames[] = {&pixels};
  png::write(file, frames, {});

  png::Reader reader(file);
  const auto frame = reader.next_frame();
  // Stops here when no frame was read, because the next line dereferences it.
  ASSERT_TRUE(frame);
  EXPECT_TRUE(samples_equal(*frame, pixels));
  // A still image yields exactly one frame and carries no delay.
  EXPECT_FALSE(reader.next_frame());
  EXPECT_FALSE(reader.last_delay());

  EXPECT_TRUE(samples_equal(png_test::libpng_read(file), pixels));

  const auto pillow = png_test::pillow_frames(directory_, file);
  ASSERT_EQ(pillow.size(), 1u);
  EXPECT_EQ(pillow[0].mode, pillow_mode(c.type, c.channels));
  EXPECT_EQ(pillow[0].width, c.width);
  EXPECT_EQ(pillow[0].height, c.height);
  EXPECT_EQ(pillow[0].samples, as_pillow_sees(pixels));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         round_trip_name);

// The zlib stream of all IDAT chunks inflated: each row's filter type byte and its samples.
std::vector<std::uint8_t> image_data_stream(const std::vector<std::uint8_t>& file,
                                            std::size_t stream_bytes) {
  // The zlib stream may be cut at any byte between IDAT chunks, so their data is joined in file
  // order before inflating.
  std::vector<std::uint8_t> compressed;
  for (const auto& chunk : png::parse_chunks(file)) {
    if (chunk.type == png::chunk_type("IDAT")) {
      compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
    }
  }
  std::vector<std::uint8_t> stream(stream_bytes);
  // On entry size is the room in the buffer, on return the number of bytes written. A stream
  // longer than expected makes uncompress fail, and a shorter one is caught by the size check that
  // follows.
  uLongf size = stream.size();
  EXPECT_EQ(::uncompress(stream.data(), &size, compressed.data(), compressed.size()), Z_OK);
  EXPECT_EQ(size, stream_bytes);
  return stream;
}

using PngFiltering = ScratchDirectory;

// Every filter type must be undone exactly by other decoders, so the content here makes the
// adaptive choice use all five, at 3 and at 8 bytes per pixel, with rows that end inside a
// vector block.
TEST_F(PngFiltering, AllFiveFilterTypesDecodeExactly) {
  for (const auto& [type, channels] : {std::pair{SampleType::uint8, 3}, {SampleType::uint16, 4}}) {
    std::vector<PixelArray> parts;
    parts.push_back(make_pixels(type, 12, 45, channels, Content::noise));
    parts.push_back(make_pixels(type, 12, 45, channels, Content::smooth));
    // Rows 0 to 11 hold the noise and rows 12 to 23 the smooth content; the two copies below stack
    // the parts, which works because they share width and layout.
    PixelArray pixels(type, 24, 45, channels);
    std::memcpy(pixels.bytes(), parts[0].bytes(), parts[0].byte_size());
    std::memcpy(pixels.bytes() + parts[0].byte_size(), parts[1].bytes(), parts[1].byte_size());
    // Rows that repeat the row above.
    const std::size_t row_bytes = pixels.byte_size() / pixels.height();
    // Row 13 becomes a copy of row 12, the first smooth row, so subtracting the row above leaves
    // only zeros.
    std::memcpy(pixels.bytes() + 13 * row_bytes, pixels.bytes() + 12 * row_bytes, row_bytes);

    const PixelArray* frames[] = {&pixels};
    const auto bytes = png::encode(frames, {}, png::RowFiltering::adaptive);
    // Each row takes one filter byte plus its samples: for uint8 with 3 channels that is 1 + 45 *
    // 3 = 136 bytes, or 3264 for the 24 rows.
    const auto stream = image_data_stream(bytes, pixels.height() * (1 + row_bytes));
    std::set<int> types;
    // The filter type is the first byte of each row, so the step between rows is 1 + row_bytes.
    for (std::size_t y = 0; y < pixels.height(); ++y) types.insert(stream[y * (1 + row_bytes)]);
    EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4})) << to_string(type);

    const auto file = path("filters.png");
    png_test::write_bytes(file, bytes);
    EXPECT_TRUE(samples_equal(png_test::libpng_read(file), pixels)) << to_string(type);
    EXPECT_TRUE(samples_equal(read_all(file).at(0), pixels)) << to_string(type);
  }
}

// The automatic choice must pick the smaller of filtered and unfiltered where they differ most:
// unfiltered for detailed block-palette content, filtered for smooth content.
TEST_F(PngFiltering, AutomaticChoiceKeepsTheSmallerFile) {
  struct Case {
    Content content;
    png::RowFiltering expected;
  };
  for (const auto& [content, expected] : {Case{Content::block_palette, png::RowFiltering::none},
                                          Case{Content::smooth, png::RowFiltering::adaptive}}) {
    const PixelArray pixels = make_pixels(SampleType::uint8, 256, 256, 3, content);
    const PixelArray* frames[] = {&pixels};
    const auto automatic = png::encode(frames, {}, png::RowFiltering::automatic);
    // Compares whole encodings, not just sizes, so the automatic mode must give exactly the bytes
    // of the expected filtering.
    EXPECT_EQ(automatic, png::encode(frames, {}, expected));
    const auto other =
        expected == png::RowFiltering::none ? png::RowFiltering::adaptive : png::RowFiltering::none;
    EXPECT_LT(automatic.size(), png::encode(frames, {}, other).size());
  }
}

using PngLevels = ScratchDirectory;

TEST_F(PngLevels, LevelZeroStoresAValidUncompressedFile) {
  const PixelArray pixels = make_pixels(SampleType::uint8, 40, 50, 4, Content::smooth);
  const auto file = path("stored.png");
  const PixelArray* frames[] = {&pixels};
  png::write(file, frames, with_level(0));
  // The samples alone take 40 * 50 * 4 = 8000 bytes. Stored without compression they still gain a
  // filter byte per row and the chunk framing, so the file must be larger.
  EXPECT_GT(std::filesystem::file_size(file), pixels.byte_size());
  EXPECT_TRUE(samples_equal(png_test::libpng_read(file), pixels));
  EXPECT_EQ(png_test::pillow_frames(directory_, file).at(0).samples, as_pillow_sees(pixels));

  // Level 12 is the highest accepted and replaces the stored file; 13 and -1 lie just outside the
  // range and must throw.
  png::write(file, frames, with_level(12));
  EXPECT_TRUE(samples_equal(read_all(file).at(0), pixels));
  EXPECT_THROW(png::write(file, frames, with_level(13)), ValueError);
  EXPECT_THROW(png::write(file, frames, with_level(-1)), ValueError);
}

// One animation layout with the duration Pillow should report, which is 1000 * numerator /
// denominator. A zero denominator counts as 100, so a delay of 2/0 gives 20 ms. An absent delay is
// expected to read as 0.
struct ApngCase {
  SampleType type;
  std::size_t channels;
  std::optional<png::FrameDelay> delay;
  double pillow_duration;  // milliseconds
};

class ApngFrames : public ScratchDirectory, public ::testing::WithParamInterface<ApngCase> {};

// apngdis writes each frame as an 8-bit RGBA PNG.
std::vector<std::uint32_t> as_rgba8(const PixelArray& pixels) {
  const auto values = png_test::sample_values(pixels);
  std::vector<std::uint32_t> rgba;
  // Steps one pixel at a time and expands it to four values; layouts without alpha get 255, fully
  // opaque. Values are not reduced to 8 bits, so the result only suits uint8 arrays.
  for (std::size_t i = 0; i < values.size(); i += pixels.channels()) {
    const std::uint32_t* pixel = &values[i];
    switch (pixels.channels()) {
      case 1:
        rgba.insert(rgba.end(), {pixel[0], pixel[0], pixel[0], 255});
        break;
      case 2:
        rgba.insert(rgba.end(), {pixel[0], pixel[0], pixel[0], pixel[1]});
        break;
      case 3:
        rgba.insert(rgba.end(), {pixel[0], pixel[1], pixel[2], 255});
        break;
      default:
        rgba.insert(rgba.end(), pixel, pixel + 4);
    }
  }
  return rgba;
}

TEST_P(ApngFrames, EveryReaderGetsEveryFrameWithItsDuration) {
  const auto& c = GetParam();
  std::vector<PixelArray> frames;
  // Each frame has its own seed, so a reader that repeats, drops or reorders frames returns the
  // wrong samples.
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    frames.push_back(make_pixels(c.type, 21, 34, c.channels, Content::noise, seed));
  }
  const auto file = path("anim.png");
  png::write(file, pointers(frames), animated(c.delay));

  png::Reader reader(file);
  for (const auto& expected : frames) {
    const auto frame = reader.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(samples_equal(*frame, expected));
    ASSERT_TRUE(reader.last_delay());
    // When no delay was set, the file still carries one, equal to a default FrameDelay. The
    // fraction must come back as written, not reduced or normalised.
    const auto delay = c.delay.value_or(png::FrameDelay{});
    EXPECT_EQ(reader.last_delay()->numerator, delay.numerator);
    EXPECT_EQ(reader.last_delay()->denominator, delay.denominator);
  }
  EXPECT_FALSE(reader.next_frame());

  const auto pillow = png_test::pillow_frames(directory_, file);
  ASSERT_EQ(pillow.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(pillow[i].mode, pillow_mode(c.type, c.channels));
    // The duration arrives as printed text. If Pillow found none it would be "None", and stod
    // would throw.
    EXPECT_DOUBLE_EQ(std::stod(pillow[i].duration), c.pillow_duration) << pillow[i].duration;
    EXPECT_EQ(pillow[i].samples, as_pillow_sees(frames[i])) << "frame " << i;
  }

  // Runs inside the scratch directory so that the parts land there and are removed with it.
  const std::string command =
      "cd " + testing_support::host_quoted(directory_) + " && apngdis anim.png part >/dev/null";
  const auto apngdis = testing_support::run_host_command(command);
  ASSERT_EQ(apngdis.status, 0) << apngdis.output;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // apngdis numbers its parts from 1, so frame 0 is part1.png.
    const auto part = path("part" + std::to_string(i + 1) + ".png");
    ASSERT_TRUE(std::filesystem::exists(part)) << part;
    const PixelArray split = png_test::libpng_read(part);
    ASSERT_EQ(split.height(), frames[i].height());
    ASSERT_EQ(split.width(), frames[i].width());
    // For 16-bit frames only the size is compared, since as_rgba8 does not reduce their samples to
    // the 8 bits found in the parts.
    if (c.type == SampleType::uint8) {
      EXPECT_EQ(png_test::sample_values(split), as_rgba8(frames[i])) << "frame " << i;
    }
  }
  // Three frames were written, so a fourth part would mean an extra frame.
  EXPECT_FALSE(std::filesystem::exists(path("part4.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ApngFrames,
    ::testing::Values(ApngCase{SampleType::uint8, 4, png::FrameDelay{1, 5}, 200.0},
                      ApngCase{SampleType::uint8, 3, png::FrameDelay{1, 3}, 1000.0 / 3},
                      ApngCase{SampleType::uint8, 1, std::nullopt, 0.0},
                      ApngCase{SampleType::uint8, 2, png::FrameDelay{2, 0}, 20.0},
                      ApngCase{SampleType::uint16, 1, png::FrameDelay{1, 5}, 200.0},
                      ApngCase{SampleType::uint16, 4, std::nullopt, 0.0}));

using Apng = ScratchDirectory;

TEST_F(Apng, OneAnimatedFrameIsAValidOneFrameApng) {
  const PixelArray pixels = make_pixels(SampleType::uint8, 8, 8, 4, Content::noise);
  const auto file = path("one.png");
  const PixelArray* frames[] = {&pixels};
  png::write(file, frames, animated(png::FrameDelay{1, 5}));

  const auto bytes = png_test::read_bytes(file);
  const auto chunks = png::parse_chunks(bytes);
  // Guards the access to chunks[1] below.
  ASSERT_GE(chunks.size(), 2u);
  // The animation control chunk directly follows the header chunk, and its first four bytes hold
  // the frame count.
  EXPECT_EQ(chunks[1].type, png::chunk_type("acTL"));
  EXPECT_EQ(png::get_u32(chunks[1].data.data()), 1u);

  png::Reader reader(file);
  ASSERT_TRUE(reader.next_frame());
  EXPECT_TRUE(reader.last_delay());
  EXPECT_FALSE(reader.next_frame());
  const auto pillow = png_test::pillow_frames(directory_, file);
  ASSERT_EQ(pillow.size(), 1u);
  EXPECT_EQ(pillow[0].duration, "200.0");
}

// Frames whose compressed data spans several chunks: the default image in several IDAT
// chunks, later frames in several fdAT chunks, each with its own sequence number.
TEST_F(Apng, LargeFramesSpanSeveralDataChunks) {
  std::vector<PixelArray> frames;
  // Each frame is 700 * 700 * 4 = 1,960,000 bytes of noise, which hardly compresses, so its data
  // is too long for a single chunk.
  frames.push_back(make_pixels(SampleType::uint8, 700, 700, 4, Content::noise, 1));
  frames.push_back(make_pixels(SampleType::uint8, 700, 700, 4, Content::noise, 2));
  const auto file = path("large.png");
  png::write(file, pointers(frames), animated(png::FrameDelay{1, 5}));

  std::size_t idat = 0, fdat = 0;
  const auto bytes = png_test::read_bytes(file);
  for (const auto& chunk : png::parse_chunks(bytes)) {
    // The comparison adds 1 for a match and 0 otherwise.
    idat += chunk.type == png::chunk_type("IDAT");
    fdat += chunk.type == png::chunk_type("fdAT");
  }
  EXPECT_GT(idat, 1u);
  EXPECT_GT(fdat, 1u);
  // Written straight to the file as they are made, the chunks are those of the encoding in memory.
  EXPECT_TRUE(bytes == png::encode(pointers(frames), animated(png::FrameDelay{1, 5})));

  const auto read = read_all(file);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(samples_equal(read[0], frames[0]));
  EXPECT_TRUE(samples_equal(read[1], frames[1]));
  // The frames are 8-bit with four channels, which Pillow holds as RGBA in the same byte order, so
  // a CRC of our raw bytes can be compared directly with one of its own.
  std::vector<std::uint32_t> crcs;
  for (const auto& frame : frames) {
    crcs.push_back(static_cast<std::uint32_t>(::crc32(
        0, reinterpret_cast<const Bytef*>(frame.bytes()), static_cast<uInt>(frame.byte_size()))));
  }
  EXPECT_EQ(png_test::pillow_frame_crcs(directory_, file), crcs);
}

using PngWriteErrors = ScratchDirectory;

TEST_F(PngWriteErrors, LayoutsPngCannotHoldAreRefusedByName) {
  struct Case {
    SampleType type;
    std::size_t channels;
    const char* message;
  };
  for (const auto& [type, channels, message] :
       {Case{SampleType::float32, 3, "PNG cannot hold float32 samples with 3 channels"},
        Case{SampleType::float16, 4, "PNG cannot hold float16 samples with 4 channels"},
        Case{SampleType::uint8, 5, "PNG cannot hold uint8 samples with 5 channels"},
        Case{SampleType::uint16, 0, "PNG cannot hold uint16 samples with 0 channels"}}) {
    const PixelArray pixels(type, 2, 2, channels);
    const PixelArray* frames[] = {&pixels};
    try {
      png::write(path("bad.png"), frames, {});
      // Reached only if the write was accepted. ADD_FAILURE records that without leaving the test,
      // so the remaining layouts are still tried.
      ADD_FAILURE() << message;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), message);
    }
    // A refused write must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(path("bad.png")));
  }
}

TEST_F(PngWriteErrors, FrameListsAPngCannotHoldAreRefused) {
  const PixelArray a = make_pixels(SampleType::uint8, 4, 4, 3, Content::noise);
  const PixelArray b = make_pixels(SampleType::uint8, 4, 5, 3, Content::noise);
  const PixelArray c = make_pixels(SampleType::uint16, 4, 4, 3, Content::noise);
  const PixelArray empty(SampleType::uint8, 0, 4, 3);
  // The animated parameter hides the helper function of that name, so the settings are filled in
  // by hand here.
  const auto refuses = [&](std::vector<const PixelArray*> frames, bool animated) {
    png::WriteSettings settings;
    settings.animated = animated;
    EXPECT_THROW(png::write(path("bad.png"), frames, settings), ValueError);
  };
  // An empty list is refused even for an animation, which otherwise accepts any number of matching
  // frames tried here.
  refuses({}, true);
  refuses({&a, &a}, false);  // several images need an APNG
  refuses({&a, &b}, true);   // frames of different sizes
  refuses({&a, &c}, true);   // or sample types
  // Its height is zero, so there are no rows to write.
  refuses({&empty}, false);
}

TEST_F(PngWriteErrors, UnwritablePathIsAnOSErrorNamingIt) {
  const PixelArray pixels = make_pixels(SampleType::uint8, 2, 2, 1, Content::noise);
  const PixelArray* frames[] = {&pixels};
  // The parent directory is never created, so opening the file fails. The apostrophe makes the
  // check cover how the message quotes the path.
  const auto file = path("missing directory") / "it's.png";
  try {
    png::write(file, frames, {});
    FAIL();
  } catch (const OSError& error) {
    EXPECT_THAT(error.what(), HasSubstr(quoted_form(path_to_utf8(file))));
  }
}

}  // namespace
}  // namespace quarl
