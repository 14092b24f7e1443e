/*
 * Checks VtfParser against files from VtfBuilder, from plain headers of each minor version to
 * headers that promise far more data than exists. Parsing has stages, and the tests depend on
 * them: the constructor reads and validates the header, body() reads the entries or, below 7.3,
 * the images themselves, and from 7.3 on an image is read when its resource is asked for it.
 * high_res_of and low_res_of hide that difference. Failures fall into three kinds: FormatError for
 * a broken header rule, EndOfDataError for data that stops early, and ValueError for offsets and
 * formats that make no sense.
 */
#include "quarl/vtf/parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

using test::patched;
using test::pattern_bytes;
using test::truncated;
using test::VtfBuilder;
using test::VtfBuilderResource;
using test::VtfImageKey;
using ::testing::HasSubstr;

// A parser together with the in-memory stream it reads, which must outlive it.
struct ParsedFile {
  explicit ParsedFile(const Bytes& bytes)
      : stream(std::string(bytes.begin(), bytes.end())), parser(stream) {}
  // Must stay declared before the parser: members are built in this order and destroyed in
  // reverse, so the stream exists for as long as the parser does.
  std::istringstream stream;
  VtfParser parser;
};

// The exception that `action` throws, for a look at its fields.
template <class E>
E thrown_by(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    // Returns a copy of type E, so the fields can be checked after the handler has ended.
    // Exceptions of another type pass through to the test.
    return error;
  }
  ADD_FAILURE() << "nothing of the expected kind was thrown";
  // There is no E to return here, so throwing ends the test after the failure has been recorded.
  throw std::logic_error("no exception");
}

// The high-resolution image wherever the version keeps it.
const VtfHighResImage* high_res_of(const VtfParser& parser) {
  const VtfBody& body = parser.body();
  // Filled in below 7.3 only; later versions leave it empty and list the image among the
  // resources.
  if (body.high_res_image) return &*body.high_res_image;
  for (const VtfResource& resource : body.resources) {
    // The pointer outlives this loop, so it relies on the resource keeping the image it has read
    // and returning a reference to it. The first matching entry wins.
    if (const auto& image = resource.high_res_image()) return &*image;
  }
  return nullptr;
}

// Works like high_res_of. Null means that the file has no thumbnail, while a thumbnail that cannot
// be read throws instead.
const VtfImage* low_res_of(const VtfParser& parser) {
  const VtfBody& body = parser.body();
  if (body.low_res_image) return &*body.low_res_image;
  for (const VtfResource& resource : body.resources) {
    if (const auto& image = resource.low_res_image()) return &*image;
  }
  return nullptr;
}

// Reads every part a parser offers, as an extraction in both modes would.
void read_everything(const VtfParser& parser) {
  // Below 7.3 the call to body() does all the reading and the loop has nothing to do. Later
  // versions read nothing of an image until these accessors are called, so the results are dropped
  // and the calls still matter.
  for (const VtfResource& resource : parser.body().resources) {
    resource.low_res_image();
    resource.high_res_image();
  }
}

// --- Every version: header parts and the images they locate --------------------------------

class VtfParserVersionTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(VtfParserVersionTest, ReadsHeaderPartsAndEveryStoredImage) {
  const std::uint32_t minor = GetParam();
  VtfBuilder builder;
  builder.minor = minor;
  builder.width = 8;
  builder.height = 4;
  builder.format = VtfImageFormat::bgr888;
  builder.num_mipmaps = 3;
  builder.num_frames = 2;
  builder.first_frame = 1;
  // Set for each version, although the field exists only from 7.2 on. Older files must come out
  // with one slice whatever the builder was told.
  builder.num_slices = 2;
  builder.extra_flags = 0x3000;  // onebitalpha and eightbitalpha
  builder.thumbnail_format = VtfImageFormat::dxt1;
  // A 4 x 2 thumbnail is smaller than a dxt1 block in height, but is stored as one whole block of
  // 8 bytes.
  builder.thumbnail_width = 4;
  builder.thumbnail_height = 2;
  const ParsedFile file(builder.bytes());
  const VtfHeader& header = file.parser.header();

  EXPECT_EQ(header.base.magic, (std::array<std::uint8_t, 4>{'V', 'T', 'F', 0}));
  EXPECT_EQ(header.base.version.major, 7u);
  EXPECT_EQ(header.base.version.minor, minor);
  EXPECT_EQ(header.v7_0.width, 8);
  EXPECT_EQ(header.v7_0.height, 4);
  EXPECT_EQ(header.v7_0.num_frames, 2);
  EXPECT_EQ(header.v7_0.first_frame, 1);
  EXPECT_EQ(header.v7_0.reflectivity, builder.reflectivity);
  EXPECT_EQ(header.v7_0.bumpmap_scale, 1.0f);
  EXPECT_EQ(header.v7_0.high_res_image_format, VtfImageFormat::bgr888);
  EXPECT_EQ(header.v7_0.num_mipmaps, 3);
  EXPECT_EQ(header.v7_0.low_res_image_format, VtfImageFormat::dxt1);
  EXPECT_EQ(header.v7_0.low_res_image_width, 4);
  EXPECT_EQ(header.v7_0.low_res_image_height, 2);
  EXPECT_TRUE(header.logical.flags.onebitalpha);
  EXPECT_TRUE(header.logical.flags.eightbitalpha);
  EXPECT_FALSE(header.logical.flags.envmap);
  EXPECT_EQ(header.logical.num_faces, 1u);
  EXPECT_EQ(header.v7_2.has_value(), minor >= 2);
  EXPECT_EQ(header.v7_3.has_value(), minor >= 3);
  EXPECT_EQ(header.logical.num_slices, minor >= 2 ? 2u : 1u);
  // The two entries are the thumbnail and the high-resolution image, which the builder lists by
  // default.
  EXPECT_EQ(header.logical.num_resources, minor >= 3 ? 2u : 0u);
  EXPECT_EQ(file.parser.body().resources.size(), minor >= 3 ? 2u : 0u);
  EXPECT_EQ(file.parser.body().high_res_image.has_value(), minor < 3);

  const VtfImage* thumbnail = low_res_of(file.parser);
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_EQ(thumbnail->logical_width, 4u);
  EXPECT_EQ(thumbnail->logical_height, 2u);
  EXPECT_EQ(*thumbnail->image_data, builder.image({.thumbnail = true}));

  const VtfHighResImage* image = high_res_of(file.parser);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->image_mipmaps.size(), 3u);
  // The levels are 2 x 1, 4 x 2 and 8 x 4, smallest first. Of the two slices the first two levels
  // keep one, as 2 >> 2 is 0 and is raised to 1.
  for (std::uint32_t m = 0; m < 3; ++m) {
    const VtfImageMipmap& level = image->image_mipmaps[m];
    EXPECT_EQ(level.mipmap_index, m);
    EXPECT_EQ(level.image_format, VtfImageFormat::bgr888);
    ASSERT_EQ(level.num_frames, 2u);
    ASSERT_EQ(level.num_faces, 1u);
    // The number of images is frames x faces x slices of this level, so it differs between levels
    // when the slice count does.
    ASSERT_EQ(level.image_count(), 2u * level.num_slices);
    for (std::uint32_t f = 0; f < 2; ++f) {
      for (std::uint32_t z = 0; z < level.num_slices; ++z) {
        const VtfImage slice = level.image(f, 0, z);
        EXPECT_EQ(slice.logical_width, level.width);
        EXPECT_EQ(*slice.image_data, builder.image({false, m, f, 0, z}))
            << "mipmap " << m << " frame " << f << " slice " << z;
      }
    }
  }
  // Only the full-size level of a 7.2+ file holds both slices.
  EXPECT_EQ(image->image_mipmaps[2].num_slices, minor >= 2 ? 2u : 1u);
}

// The end of the range is excluded, so this covers 7.0 to 7.5.
INSTANTIATE_TEST_SUITE_P(Minor, VtfParserVersionTest, ::testing::Range<std::uint32_t>(0, 6),
                         [](const auto& info) { return "v7_" + std::to_string(info.param); });

TEST(VtfParserHeader, VersionsBefore73ReadTheBodyAtHeaderSize) {
  for (const std::uint32_t minor : {0u, 1u, 2u}) {
    VtfBuilder builder;
    builder.minor = minor;
    builder.width = 2;
    builder.height = 2;
    builder.format = VtfImageFormat::i8;
    // The header proper ends at byte 63 for 7.0 and 7.1 and at 65 for 7.2, so a parser that went
    // on reading from there would return the wrong four bytes.
    builder.header_size = 96;  // bytes between the header and the body are skipped
    const ParsedFile file(builder.bytes());
    const VtfHighResImage* image = high_res_of(file.parser);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(*image->image_mipmaps[0].image(0, 0, 0).image_data, builder.image({}))
        << "minor " << minor;
  }
}

// --- Header validation ----------------------------------------------------------------------

struct ValidationCase {
  std::string name;
  std::function<Bytes()> file;
  // Names the header part and the place of the field in it, so "/types/header_v7_0/seq/1" is the
  // second field of the 7.0 part.
  std::string src_path;
  // Byte offset at which the offending field starts, not the place where reading stopped.
  std::uint64_t pos;
  std::string expected;
  std::string actual;
  friend void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name; }
};

// Starts from the builder's valid defaults, so the one change a case makes is the only rule it
// breaks, apart from the case that breaks two on purpose.
Bytes with(const std::function<void(VtfBuilder&)>& change) {
  VtfBuilder builder;
  change(builder);
  return builder.bytes();
}

class VtfParserValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(VtfParserValidationTest, FailsWithTheRuleAndTheValueRead) {
  const ValidationCase& c = GetParam();
  const Bytes bytes = c.file();
  // Constructing the parser is enough to fail; no case asks for the body.
  const auto error = thrown_by<FormatError>([&] { ParsedFile file(bytes); });
  EXPECT_EQ(error.src_path(), c.src_path);
  EXPECT_EQ(error.pos(), c.pos);
  EXPECT_EQ(error.expected(), c.expected);
  EXPECT_EQ(error.actual(), c.actual);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, VtfParserValidationTest,
    ::testing::Values(
        ValidationCase{"magic",
                       [] { return with([](VtfBuilder& b) {
                              b.magic = {'V', 'T', 'F', 1};
                            }); },
                       "/types/header_base/seq/0", 0, "b'VTF\\x00'", "b'VTF\\x01'"},
        // Nothing but the magic is read before it is checked.
        ValidationCase{"magic_alone",
                       [] {
                         // Four bytes are the whole file, so reading any further before the check
                         // would give an end-of-data error instead. The expected text also shows
                         // the escaping: a backslash is doubled and 0xFF is printed as \xff.
                         return Bytes{'A', 'B', '\\', 0xFF};
                       },
                       "/types/header_base/seq/0", 0, "b'VTF\\x00'", "b'AB\\\\\\xff'"},
        ValidationCase{"magic_before_version",
                       [] {
                         return with([](VtfBuilder& b) {
                           b.magic = {'D', 'D', 'S', ' '};
                           // This minor version breaks a rule too. The magic is what gets
                           // reported, so the order of the checks is fixed by this case.
                           b.minor = 9;
                         });
                       },
                       "/types/header_base/seq/0", 0, "b'VTF\\x00'", "b'DDS '"},
        ValidationCase{"major_low", [] { return with([](VtfBuilder& b) { b.major = 6; }); },
                       "/types/version/seq/0", 4, "at least 7", "6"},
        ValidationCase{"major_high", [] { return with([](VtfBuilder& b) { b.major = 8; }); },
                       "/types/version/seq/0", 4, "at most 7", "8"},
        ValidationCase{"minor_high", [] { return with([](VtfBuilder& b) { b.minor = 6; }); },
                       "/types/version/seq/1", 8, "at most 5", "6"},
        ValidationCase{"width_zero", [] { return with([](VtfBuilder& b) { b.width = 0; }); },
                       "/types/header_v7_0/seq/0", 16, "at least 1", "0"},
        ValidationCase{"height_zero", [] { return with([](VtfBuilder& b) { b.height = 0; }); },
                       "/types/header_v7_0/seq/1", 18, "at least 1", "0"},
        ValidationCase{"slices_zero",
                       [] {
                         return with([](VtfBuilder& b) {
                           // The slice count exists only from 7.2 on. It follows the 63 bytes of
                           // the older header, hence the position 63.
                           b.minor = 4;
                           b.num_slices = 0;
                         });
                       },
                       "/types/header_v7_2/seq/0", 63, "at least 1", "0"}),
    [](const auto& info) { return info.param.name; });

TEST(VtfParserHeader, FormatErrorTextNamesRulePositionAndValues) {
  const Bytes bytes = with([](VtfBuilder& b) { b.minor = 6; });
  const auto error = thrown_by<FormatError>([&] { ParsedFile file(bytes); });
  EXPECT_STREQ(error.what(), "/types/version/seq/1: at pos 8: expected at most 5, got 6");
}

TEST(VtfParserHeader, UncheckedFieldsAreTakenAsTheyAre) {
  // Zero frames and mipmaps, any header size and an unknown format number are all accepted.
  VtfBuilder builder;
  builder.num_frames = 0;
  builder.num_mipmaps = 0;
  builder.format = static_cast<VtfImageFormat>(27);
  // Format 27 has no size from which pixel data could be made, so the data is given outright, as
  // empty.
  builder.high_res_data = Bytes{};
  // 65 bytes are exactly a 7.2 header. Offset 12 is the header size, after the magic and the two
  // version numbers of 4 bytes each. The huge value does no harm here because the body is not
  // requested.
  const ParsedFile file(patched(truncated(builder.bytes(), 65), 12, 0xFFFFFFFF));
  EXPECT_EQ(file.parser.header().v7_0.high_res_image_format, static_cast<VtfImageFormat>(27));
  EXPECT_EQ(file.parser.header().base.header_size, 0xFFFFFFFFu);
}

// Data ending inside the header is an end-of-data error, not a broken rule: the file may be a
// valid VTF that was cut short.
TEST(VtfParserHeader, DataEndingInsideTheHeaderIsEndOfData) {
  for (const std::uint32_t minor : {0u, 2u, 3u, 5u}) {
    VtfBuilder builder;
    builder.minor = minor;
    builder.format = VtfImageFormat::none;  // the header is all there is
    const Bytes bytes = builder.bytes();
    // 7.2 adds the 2-byte slice count to the 63 bytes of 7.0. From 7.3 on the header takes 80
    // bytes.
    const std::uint32_t header_bytes = minor >= 3 ? 80 : minor == 2 ? 65 : 63;
    // Tries each shorter length, so a cut at a field's edge and a cut in its middle are both
    // covered for all fields.
    for (std::uint32_t length = 0; length < header_bytes; ++length) {
      EXPECT_THROW(ParsedFile file(truncated(bytes, length)), EndOfDataError)
          << "minor " << minor << ", " << length << " bytes";
    }
    // The exact length must be accepted, since the constructor may not read past the header.
    EXPECT_NO_THROW(ParsedFile file(truncated(bytes, header_bytes))) << "minor " << minor;
  }
  const auto error =
      thrown_by<EndOfDataError>([] { ParsedFile file(truncated(VtfBuilder{}.bytes(), 17)); });
  EXPECT_STREQ(error.what(),
               "End of data while reading header field width at offset 16: wanted 2 bytes, "
               "1 available");
}

// --- Face count -----------------------------------------------------------------------------

struct FaceCase {
  std::uint32_t minor;
  bool envmap;
  std::uint16_t first_frame;
  std::uint32_t faces;
  friend void PrintTo(const FaceCase& c, std::ostream* out) {
    *out << "7." << c.minor << (c.envmap ? " envmap" : "") << " first_frame " << c.first_frame;
  }
};

class VtfParserFaceCountTest : public ::testing::TestWithParam<FaceCase> {};

TEST_P(VtfParserFaceCountTest, FollowsVersionEnvmapAndFirstFrame) {
  const FaceCase& c = GetParam();
  VtfBuilder builder;
  builder.minor = c.minor;
  builder.envmap = c.envmap;
  builder.first_frame = c.first_frame;
  builder.width = 2;
  builder.height = 2;
  builder.format = VtfImageFormat::i8;
  builder.stored_faces = c.faces;  // exactly the expected faces: one more would be cut short
  const ParsedFile file(builder.bytes());
  EXPECT_EQ(file.parser.header().logical.num_faces, c.faces);
  EXPECT_EQ(file.parser.header().logical.flags.envmap, c.envmap);
  const VtfHighResImage* image = high_res_of(file.parser);
  ASSERT_NE(image, nullptr);
  const VtfImageMipmap& level = image->image_mipmaps[0];
  ASSERT_EQ(level.num_faces, c.faces);
  // The last face is the telling one: with a wrong face count or order, its offset or its pixels
  // would not match. One face of 2 x 2 i8 takes 4 bytes.
  EXPECT_EQ(*level.image(0, c.faces - 1, 0).image_data, builder.image({false, 0, 0, c.faces - 1}));
}

// From 7.1 to 7.4 a cube map has the sphere map as a seventh face unless first_frame is 255 or
// 65535, the mark that community writers put on six-face cube maps.
INSTANTIATE_TEST_SUITE_P(Cases, VtfParserFaceCountTest,
                         ::testing::Values(FaceCase{0, true, 0, 6}, FaceCase{0, true, 255, 6},
                                           FaceCase{1, true, 0, 7}, FaceCase{1, true, 255, 6},
                                           FaceCase{1, true, 65535, 6}, FaceCase{2, true, 65535, 6},
                                           FaceCase{2, true, 254, 7}, FaceCase{3, true, 255, 6},
                                           FaceCase{3, true, 65534, 7}, FaceCase{4, true, 0, 7},
                                           FaceCase{4, true, 65535, 6}, FaceCase{5, true, 0, 6},
                                           FaceCase{5, true, 65535, 6}, FaceCase{2, false, 0, 1},
                                           FaceCase{5, false, 255, 1}));

// --- Level geometry and stored sizes ---------------------------------------------------------

struct Level {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t slices;
  std::uint64_t bytes;  // of one stored image
  // Lets whole vectors of levels be compared in one check; the stream operator below makes a
  // mismatch readable.
  friend bool operator==(const Level&, const Level&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Level& l) {
    return out << l.width << "x" << l.height << "x" << l.slices << ":" << l.bytes;
  }
};

struct GeometryCase {
  std::string name;
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t slices;
  std::uint8_t mipmaps;
  VtfImageFormat format;
  // The test compares as many levels from the end as are listed here, while the total size covers
  // the rest.
  std::vector<Level> levels;  // smallest first; for 255 levels only the last few are listed
  std::uint64_t high_res_bytes;
  friend void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }
};

class VtfParserGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// Each case has one frame and one face, so summing the slices of each level must give the size of
// the whole high-resolution image.
TEST_P(VtfParserGeometryTest, LevelsHalveToOnePixelIndependently) {
  const GeometryCase& c = GetParam();
  VtfBuilder builder;
  builder.width = c.width;
  builder.height = c.height;
  builder.num_slices = c.slices;
  builder.num_mipmaps = c.mipmaps;
  builder.format = c.format;
  const test::VtfBuilt built = builder.build();
  // The 80 bytes are the builder's default header size. This checks the builder against the table
  // first, so a later mismatch is down to the parser.
  ASSERT_EQ(built.bytes.size(), 80 + c.high_res_bytes);
  const ParsedFile file(built.bytes);
  const VtfHighResImage* image = high_res_of(file.parser);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->image_mipmaps.size(), c.mipmaps);

  std::vector<Level> levels;
  std::uint64_t total = 0;
  for (const VtfImageMipmap& level : image->image_mipmaps) {
    // The shift takes the full size down to this level: 0 for the last one and mipmaps - 1 for the
    // first.
    EXPECT_EQ(level.bit_shift, c.mipmaps - level.mipmap_index - 1u);
    ASSERT_GE(level.image_count(), level.num_slices);
    for (std::uint32_t z = 0; z < level.num_slices; ++z) {
      total += level.image(0, 0, z).image_data->size();
    }
    levels.push_back(
        {level.width, level.height, level.num_slices, level.image(0, 0, 0).image_data->size()});
  }
  EXPECT_EQ(total, c.high_res_bytes);
  const std::vector<Level> tail(levels.end() - static_cast<std::ptrdiff_t>(c.levels.size()),
                                levels.end());
  EXPECT_EQ(tail, c.levels);
  if (c.mipmaps == 255) {
    // Shifts of 16 and more leave one pixel and one slice, never a wrapped-around size.
    EXPECT_EQ(image->image_mipmaps[0].bit_shift, 254u);
    EXPECT_EQ(levels[0], (Level{1, 1, 1, levels[0].bytes}));
    // Level 238 of 255 has the shift 255 - 238 - 1 = 16, the first one that clears any 16-bit
    // size. Level 0 has 254, more than the width of an integer, where a plain C++ shift is
    // undefined.
    EXPECT_EQ(levels[238], (Level{1, 1, 1, levels[0].bytes}));
  }
}

// The totals follow from the rows: dxt1_32x16 is 8 + 8 + 8 + 16 + 64 + 256 = 360. In shift_254 the
// 253 smallest levels take 3 bytes each, the next is 2 x 1 with 3 >> 1 = 1 slice and takes 6, and
// the last has 3 slices of 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, VtfParserGeometryTest,
    ::testing::Values(
        GeometryCase{"dxt1_32x16",
                     32,
                     16,
                     1,
                     6,
                     VtfImageFormat::dxt1,
                     {{1, 1, 1, 8},
                      {2, 1, 1, 8},
                      {4, 2, 1, 8},
                      {8, 4, 1, 16},
                      {16, 8, 1, 64},
                      {32, 16, 1, 256}},
                     360},
        // More levels than halvings: the height stops at 1 while the width goes on.
        GeometryCase{"i8_256x128",
                     256,
                     128,
                     1,
                     10,
                     VtfImageFormat::i8,
                     {{1, 1, 1, 1},
                      {1, 1, 1, 1},
                      {2, 1, 1, 2},
                      {4, 2, 1, 8},
                      {8, 4, 1, 32},
                      {16, 8, 1, 128},
                      {32, 16, 1, 512},
                      {64, 32, 1, 2048},
                      {128, 64, 1, 8192},
                      {256, 128, 1, 32768}},
                     43692},
        // Every tiny compressed level is still one whole block.
        GeometryCase{"dxt5_4x4",
                     4,
                     4,
                     1,
                     5,
                     VtfImageFormat::dxt5,
                     {{1, 1, 1, 16}, {1, 1, 1, 16}, {1, 1, 1, 16}, {2, 2, 1, 16}, {4, 4, 1, 16}},
                     80},
        GeometryCase{"volume_64x64x8",
                     64,
                     64,
                     8,
                     4,
                     VtfImageFormat::a8,
                     {{8, 8, 1, 64}, {16, 16, 2, 256}, {32, 32, 4, 1024}, {64, 64, 8, 4096}},
                     64 + 512 + 4096 + 32768},
        GeometryCase{"shift_254",
                     4,
                     2,
                     3,
                     255,
                     VtfImageFormat::rgb888,
                     {{1, 1, 1, 3}, {2, 1, 1, 6}, {4, 2, 3, 24}},
                     253 * 3 + 6 + 3 * 24}),
    [](const auto& info) { return info.param.name; });

TEST(VtfParserBody, NoMipmapsOrNoFramesGiveAnEmptyHighResImage) {
  for (const std::uint32_t minor : {2u, 4u}) {
    VtfBuilder no_levels;
    no_levels.minor = minor;
    no_levels.num_mipmaps = 0;
    const ParsedFile a(no_levels.bytes());
    // The image is present but empty. Null is kept for files that have no high-resolution image at
    // all.
    ASSERT_NE(high_res_of(a.parser), nullptr);
    EXPECT_TRUE(high_res_of(a.parser)->image_mipmaps.empty());

    VtfBuilder no_frames;
    no_frames.minor = minor;
    no_frames.num_mipmaps = 3;
    no_frames.num_frames = 0;
    // Nothing is read, so even a format without a size does not fail.
    no_frames.format = static_cast<VtfImageFormat>(27);
    const ParsedFile b(no_frames.bytes());
    const VtfHighResImage* image = high_res_of(b.parser);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->image_mipmaps.size(), 3u);
    for (const VtfImageMipmap& level : image->image_mipmaps) {
      // Zero frames make the product zero, yet the three levels are still listed with their
      // geometry.
      EXPECT_EQ(level.image_count(), 0u);
    }
  }
}

TEST(VtfParserBody, FormatNoneMeansNoHighResImage) {
  for (const std::uint32_t minor : {1u, 3u, 5u}) {
    VtfBuilder builder;
    builder.minor = minor;
    builder.format = VtfImageFormat::none;
    // The entry exists and points at the end of the header, so it is the format none, not a
    // missing entry, that leaves the image out.
    if (minor >= 3) builder.resources = {{VtfBuilderResource::high_res(80)}};
    const ParsedFile file(builder.bytes());
    EXPECT_EQ(high_res_of(file.parser), nullptr) << "minor " << minor;
  }
}

struct ThumbnailCase {
  VtfImageFormat format;
  std::uint8_t width;
  std::uint8_t height;
  // The sides are converted to int because a uint8_t would be printed as a character.
  friend void PrintTo(const ThumbnailCase& c, std::ostream* out) {
    *out << name(c.format) << " " << int{c.width} << "x" << int{c.height};
  }
};

class VtfParserAbsentThumbnailTest : public ::testing::TestWithParam<ThumbnailCase> {};

// A thumbnail counts as absent when its format is none or either side is 0. Each case is tried
// with both ways of storing images.
TEST_P(VtfParserAbsentThumbnailTest, TakesNoBytes) {
  for (const std::uint32_t minor : {0u, 2u, 4u}) {
    VtfBuilder builder;
    builder.minor = minor;
    builder.thumbnail_format = GetParam().format;
    builder.thumbnail_width = GetParam().width;
    builder.thumbnail_height = GetParam().height;
    // A 7.3+ file still lists an entry for it.
    if (minor >= 3) {
      // The offset is given by hand, since there is no thumbnail data the builder could point to.
      // Following it would read high-resolution pixels as a thumbnail.
      builder.resources = {{VtfBuilderResource::low_res(80), VtfBuilderResource::high_res()}};
    }
    const ParsedFile file(builder.bytes());
    EXPECT_EQ(low_res_of(file.parser), nullptr);
    // Below 7.3 the high-resolution image then starts where the body does.
    const VtfHighResImage* image = high_res_of(file.parser);
    ASSERT_NE(image, nullptr);
    // If the absent thumbnail took up any bytes, this image would start too late and its pixels
    // would not match.
    EXPECT_EQ(*image->image_mipmaps[0].image(0, 0, 0).image_data, builder.image({}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VtfParserAbsentThumbnailTest,
                         ::testing::Values(ThumbnailCase{VtfImageFormat::none, 16, 16},
                                           ThumbnailCase{VtfImageFormat::dxt1, 0, 16},
                                           ThumbnailCase{VtfImageFormat::dxt1, 16, 0}));

// --- Resources (7.3 and later) ----------------------------------------------------------------

TEST(VtfParserResources, KeepsEveryEntryAndFollowsOnlyImageOffsets) {
  VtfBuilder builder;
  builder.minor = 5;
  builder.width = 4;
  builder.height = 4;
  builder.format = VtfImageFormat::bgra8888;
  builder.thumbnail_format = VtfImageFormat::rgb888;
  builder.thumbnail_width = 2;
  builder.thumbnail_height = 2;
  // Mixes image entries with entries whose 4 bytes are a plain value. 0xDEADBEEF would be an
  // offset far outside the file, so treating it as one could not go unnoticed. The second tag is
  // not a known one and must be kept too.
  builder.resources = std::vector<VtfBuilderResource>{
      VtfBuilderResource::other(VtfBuilderResource::kCrc, 0xDEADBEEF, 2),
      VtfBuilderResource::other(0xABCDEF, 12345, 7),
      VtfBuilderResource::low_res(),
      VtfBuilderResource::other(VtfBuilderResource::kLodControl, 0x0000FFFF),
      VtfBuilderResource::high_res(std::nullopt, 0),
      VtfBuilderResource::other(VtfBuilderResource::kExtendedFlags, 0xFFFFFFFF),
      VtfBuilderResource::high_res(std::nullopt, 1),
      VtfBuilderResource::with_data(VtfBuilderResource::kKeyValuesData, {'"', 'k', '"', ' ', '1'}),
  };
  const ParsedFile file(builder.bytes());
  const std::vector<VtfResource>& resources = file.parser.body().resources;
  ASSERT_EQ(resources.size(), 8u);

  const std::vector<VtfResourceTag> tags = {VtfResourceTag::crc,
                                            static_cast<VtfResourceTag>(0xABCDEF),
                                            VtfResourceTag::low_res_image,
                                            VtfResourceTag::lod_control,
                                            VtfResourceTag::high_res_image,
                                            VtfResourceTag::extended_flags,
                                            VtfResourceTag::high_res_image,
                                            VtfResourceTag::key_values_data};
  for (std::size_t i = 0; i < resources.size(); ++i) {
    EXPECT_EQ(resources[i].tag, tags[i]) << "entry " << i;
    // Asking a non-image entry for an image gives an empty result and not an error.
    EXPECT_EQ(resources[i].high_res_image().has_value(), i == 4 || i == 6) << "entry " << i;
    EXPECT_EQ(resources[i].low_res_image().has_value(), i == 2) << "entry " << i;
  }
  EXPECT_FALSE(is_member(resources[1].tag));
  // A tag outside the table is named by its number in hexadecimal, a known one by its name.
  EXPECT_EQ(name(resources[1].tag), "0xabcdef");
  EXPECT_EQ(name(resources[0].tag), "crc");
  EXPECT_EQ(resources[0].flags, 2);
  EXPECT_EQ(resources[0].ofs_resource, 0xDEADBEEFu);
  EXPECT_EQ(resources[1].flags, 7);

  const auto first_pixels = [](const VtfResource& resource) {
    return *resource.high_res_image()->image_mipmaps[0].image(0, 0, 0).image_data;
  };
  // Both high-resolution entries are readable here, each through its own offset. Taking only the
  // first is the extractor's choice and not the parser's.
  EXPECT_EQ(first_pixels(resources[4]), builder.image({false, 0, 0, 0, 0, 0}));
  EXPECT_EQ(first_pixels(resources[6]), builder.image({false, 0, 0, 0, 0, 1}));
  EXPECT_EQ(*resources[2].low_res_image()->image_data, builder.image({.thumbnail = true}));
}

TEST(VtfParserResources, ImagesAreReadOnlyWhenRequested) {
  // The high-resolution data is cut short; the body and the thumbnail stored before the cut
  // are still readable, and only the request for the cut image fails.
  VtfBuilder builder;
  builder.minor = 3;
  builder.format = VtfImageFormat::dxt1;
  builder.thumbnail_format = VtfImageFormat::dxt1;
  builder.thumbnail_width = 16;
  builder.thumbnail_height = 16;
  const test::VtfBuilt built = builder.build();
  // Keeps 100 bytes of the high-resolution image. At 16 x 16, dxt1 takes 4 x 4 blocks of 8 bytes,
  // which is the 128 in the message below.
  const ParsedFile file(truncated(built.bytes, *built.high_res_offset + 100));
  const VtfBody& body = file.parser.body();
  ASSERT_EQ(body.resources.size(), 2u);
  ASSERT_TRUE(body.resources[0].low_res_image().has_value());
  EXPECT_EQ(*body.resources[0].low_res_image()->image_data, builder.image({.thumbnail = true}));
  const auto error = thrown_by<EndOfDataError>([&] { body.resources[1].high_res_image(); });
  EXPECT_EQ(std::string(error.what()),
            "End of data while reading high-resolution image (mipmap 0, frame 0, face 0, slice 0)"
            " of resource entry 1 at offset " +
                std::to_string(*built.high_res_offset) + ": wanted 128 bytes, 100 available");
}

// --- Failures while reading the body --------------------------------------------------------

TEST(VtfParserBody, EndOfDataNamesTheImageItStoppedAt) {
  // A 4 x 4 i8 cube map with 7 faces, 3 frames and 2 slices: 16 bytes per image, 14 per frame.
  VtfBuilder builder;
  builder.minor = 2;
  builder.width = 4;
  builder.height = 4;
  builder.format = VtfImageFormat::i8;
  builder.envmap = true;
  builder.num_frames = 3;
  builder.num_slices = 2;
  // Frame 0 has 14 images. Seven more take frame 1 through faces 0 to 2 with both slices and face
  // 3 with slice 0, so the cut falls in face 3, slice 1. Its offset is 80 + 21 * 16 = 416, and 5
  // bytes of it remain.
  const Bytes bytes = truncated(builder.bytes(), 80 + (14 + 7) * 16 + 5);
  const ParsedFile file(bytes);
  const auto error = thrown_by<EndOfDataError>([&] { file.parser.body(); });
  EXPECT_STREQ(error.what(),
               "End of data while reading high-resolution image (mipmap 0, frame 1, face 3, "
               "slice 1) at offset 416: wanted 16 bytes, 5 available");
}

TEST(VtfParserBody, FormatWithoutSizeFailsOnlyTheImageRead) {
  VtfBuilder v72;
  v72.format = static_cast<VtfImageFormat>(27);
  // The builder cannot work out data for a format without a size, so the bytes are supplied. The
  // constructor accepts such a file, and only body() fails.
  v72.high_res_data = Bytes(64);
  const ParsedFile a(v72.bytes());
  EXPECT_THAT(thrown_by<ValueError>([&] { a.parser.body(); }).what(),
              HasSubstr("image format 27 has no size"));

  // Below 7.3 a thumbnail without a size stops the whole body.
  VtfBuilder thumbnail;
  thumbnail.thumbnail_format = static_cast<VtfImageFormat>(100);
  thumbnail.thumbnail_width = 4;
  thumbnail.thumbnail_height = 4;
  // With data present, the failure must come from the missing size and not from the end of the
  // file.
  thumbnail.thumbnail_data = Bytes(8);
  const ParsedFile b(thumbnail.bytes());
  EXPECT_THAT(thrown_by<ValueError>([&] { b.parser.body(); }).what(),
              HasSubstr("low-resolution image at offset 80: image format 100 has no size"));

  // From 7.3 on only the request for that image fails.
  VtfBuilder v74 = thumbnail;
  v74.minor = 4;
  v74.format = static_cast<VtfImageFormat>(27);
  v74.thumbnail_format = VtfImageFormat::dxt1;
  // Drops the hand-made bytes, so that the builder makes proper dxt1 data for the thumbnail again.
  v74.thumbnail_data.reset();
  v74.high_res_data = Bytes(64);
  const ParsedFile c(v74.bytes());
  // Entry 1 is the high-resolution image and entry 0 the thumbnail. The failure of one must not
  // spoil the other, so the thumbnail is asked for afterwards.
  EXPECT_THROW(c.parser.body().resources[1].high_res_image(), ValueError);
  EXPECT_TRUE(c.parser.body().resources[0].low_res_image().has_value());
}

TEST(VtfParserBody, NegativeBodyOffsetFailsTheBodyRequestOnly) {
  // The entries take 8 bytes each and end at header_size, so three of them start at 16 - 24 = -8.
  // With 0xFFFFFFFF entries, 32-bit arithmetic would wrap around to offset 24, inside the file, so
  // the subtraction needs 64 bits.
  for (const std::uint32_t num_resources : {3u, 0xFFFFFFFFu}) {
    VtfBuilder builder;
    builder.minor = 3;
    builder.header_size = 16;
    builder.num_resources = num_resources;
    const ParsedFile file(builder.bytes());
    EXPECT_EQ(file.parser.header().logical.num_resources, num_resources);
    EXPECT_THAT(thrown_by<ValueError>([&] { file.parser.body(); }).what(),
                HasSubstr("before the file"));
  }
}

// --- Hostile headers --------------------------------------------------------------------------

struct HostileCase {
  std::string name;
  std::function<Bytes()> file;
  // A part of the message is enough, because the wording before it is covered by other tests. What
  // counts is the image and offset at which reading stopped.
  std::string message_part;
  friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
};

// The most memory this process has held so far.
long max_resident_kib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  // The Windows call requires the size of the structure to be filled in beforehand.
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  // Windows reports bytes, so they are divided down to KiB, the unit that Linux uses for
  // ru_maxrss.
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

class VtfParserHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(VtfParserHostileTest, FailsWithEndOfDataQuicklyAndWithoutBigAllocations) {
  const HostileCase& c = GetParam();
  // The file is built before the first measurement, so its own memory and time are not charged to
  // the parser.
  const Bytes bytes = c.file();
  const long resident_before = max_resident_kib();
  const auto start = std::chrono::steady_clock::now();
  const auto error = thrown_by<EndOfDataError>([&] {
    const ParsedFile file(bytes);
    // Needed for versions from 7.3 on, whose images would otherwise stay unread and raise no
    // error.
    read_everything(file.parser);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(error.what(), HasSubstr(c.message_part));
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  // Both readings are peaks, which do not go down, so the difference is how far parsing pushed the
  // peak up. 64 MiB is far below the gigabytes that the headers announce.
  EXPECT_LT(max_resident_kib() - resident_before, 64 * 1024);
}

// One full-size image would take 65535 * 65535 * 8 = 34358689800 bytes, while the file holds
// 100000. Space must therefore not be set aside on the word of the header.
VtfBuilder huge_animation(std::uint8_t mipmaps) {
  VtfBuilder builder;
  builder.width = 65535;
  builder.height = 65535;
  builder.num_frames = 65535;
  builder.num_mipmaps = mipmaps;
  builder.format = VtfImageFormat::rgba16161616f;
  builder.high_res_data = pattern_bytes({}, 100000);
  return builder;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VtfParserHostileTest,
    ::testing::Values(
        HostileCase{"frames_of_65535x65535", [] { return huge_animation(1).bytes(); },
                    "(mipmap 0, frame 0, face 0, slice 0) at offset 80: wanted 34358689800 bytes, "
                    "100000 available"},
        // 255 levels: the first 239 are 1 x 1, so 12500 tiny images exist before data ends.
        HostileCase{"255_levels_of_frames", [] { return huge_animation(255).bytes(); },
                    "(mipmap 0, frame 12500, face 0, slice 0) at offset 100080: wanted 8 bytes, "
                    "0 available"},
        HostileCase{"cube_map_volume",
                    [] {
                      VtfBuilder builder = huge_animation(255);
                      builder.minor = 4;
                      builder.envmap = true;
                      builder.num_slices = 65535;
                      // A 1 x 1 dxt1 image takes 8 bytes, so the 100000 bytes hold 12500 of them.
                      // Level 0 has one slice, as 65535 >> 254 leaves nothing and is raised to 1.
                      // With 7 faces per frame, 12500 = 1785 * 7 + 5, so the data ends at frame
                      // 1785, face 5.
                      builder.format = VtfImageFormat::dxt1;
                      return builder.bytes();
                    },
                    "(mipmap 0, frame 1785, face 5, slice 0) of resource entry 0 at offset "},
        HostileCase{"resource_entries_beyond_the_data",
                    [] {
                      VtfBuilder builder;
                      builder.minor = 3;
                      builder.header_size = 0xFFFFFFFF;  // the body starts at offset 7
                      // The entries take 0x1FFFFFFF * 8 = 0xFFFFFFF8 bytes, 7 less than the header
                      // size. Entry 9 then starts at 7 + 9 * 8 = 79, the last byte of the file.
                      // Reserving room for all entries up front would take gigabytes.
                      builder.num_resources = 0x1FFFFFFF;
                      // An empty list is not the same as an unset one: it keeps the builder from
                      // adding its usual entries, so the file is the 80-byte header alone.
                      builder.resources = std::vector<VtfBuilderResource>{};
                      return builder.bytes();
                    },
                    "resource entry 9 at offset 79: wanted 8 bytes, 1 available"},
        HostileCase{"image_offset_beyond_the_data",
                    [] {
                      VtfBuilder builder;
                      builder.minor = 4;
                      // 0xFFFFFF00 is 4294967040 and beyond the range of a signed 32-bit number,
                      // so the message also shows that the offset is read as unsigned.
                      builder.resources = {{VtfBuilderResource::high_res(0xFFFFFF00)}};
                      return builder.bytes();
                    },
                    "at offset 4294967040: wanted 1024 bytes, 0 available"},
        HostileCase{"thumbnail_offset_beyond_the_data",
                    [] {
                      VtfBuilder builder;
                      builder.minor = 5;
                      builder.thumbnail_format = VtfImageFormat::dxt5;
                      builder.thumbnail_width = 16;
                      builder.thumbnail_height = 16;
                      builder.resources = {{VtfBuilderResource::low_res(0x7FFFFFFF)}};
                      return builder.bytes();
                    },
                    "low-resolution image of resource entry 0 at offset 2147483647"},
        HostileCase{"body_offset_beyond_the_data",
                    [] {
                      VtfBuilder builder;
                      builder.minor = 1;
                      // Keeps just the 63 bytes of a 7.1 header and overwrites its header size at
                      // offset 12, so the body would start at 4294967295, beyond the data.
                      return patched(truncated(builder.bytes(), 63), 12, 0xFFFFFFFF);
                    },
                    "at offset 4294967295: wanted 1024 bytes, 0 available"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quarl
