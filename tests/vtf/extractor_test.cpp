/*
 * Runs VtfExtractor end to end: VtfBuilder makes a file, the extractor reads it, and the textures
 * are compared with the images the builder says it stored. Most inputs pass through a per-test
 * directory, because the file name decides the dynamic range; other tests hand over a stream or
 * bytes in memory. Many cases come in pairs around version 7.3: below it the body holds the images
 * directly, from it on resource entries locate them. The last suite draws its cases from a
 * manifest of real files and checks each file against its row.
 */
#include "quarl/vtf/extractor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/vtf/parser.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using test::truncated;
using test::VtfBuilder;
using test::VtfBuilderResource;
using ::testing::HasSubstr;

// A fresh directory per test for the files an extractor opens by path.
class VtfExtractorFileTest : public ::testing::Test {
 protected:
  // Parameterised tests have slashes in their suite and test names, so the path can be several
  // directories deep, which create_directories handles. Removing the directory first clears what
  // an interrupted run left behind, so a test cannot pick up an old file.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) / "quarl_vtf_extractor" /
           (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the full path rather than the name, so that a test can pass it straight to an
  // extractor. Tests that write the same name twice, such as the thumbnail test with its two
  // versions, count on the second write replacing the first.
  fs::path write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = dir_ / name;
    VtfBuilder::write_file(path, bytes);
    return path;
  }

  fs::path dir_;
};

// Storage position as one comparable value, in the order level, frame, face, slice. The optionals
// are read without a check, so this fits high-resolution textures only; a thumbnail has none of
// the four.
std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> position(const VtfTexture& t) {
  return {t.mipmap->index, t.frame->index, t.face->index, t.slice->index};
}

// --- Dynamic-range guess from the file name ---------------------------------------------------

struct NameCase {
  std::string path;
  ImageDynamicRange expected;
  // The paths in the table contain line feeds and bytes outside ASCII, so they are printed in
  // quoted form to keep the test output readable.
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << quoted_form(c.path); }
};

class VtfExtractorDynamicRangeTest : public ::testing::TestWithParam<NameCase> {};

// The guess is a static function of the path alone: none of these files exists, and nothing is
// opened.
TEST_P(VtfExtractorDynamicRangeTest, FollowsTheHdrFileNameConvention) {
  EXPECT_EQ(VtfExtractor::guess_dynamic_range(GetParam().path), GetParam().expected)
      << GetParam().path;
}

constexpr auto hdr = ImageDynamicRange::hdr;
constexpr auto ldr = ImageDynamicRange::ldr;

// The hdr rows show the pattern: a "_" or "." must come directly before "hdr" or "2hdr", other
// text may follow, and the name must end in ".vtf", in either letter case. So "sky_hdr_old.vtf"
// matches, while "hdr.vtf" has no separator and "sky_x2hdr.vtf" has a letter in between. The tests
// get numbers instead of names, since gtest names may not hold dots or slashes.
INSTANTIATE_TEST_SUITE_P(
    Names, VtfExtractorDynamicRangeTest,
    ::testing::Values(NameCase{"ocean_hdr.vtf", hdr}, NameCase{"OCEAN.HDR.VTF", hdr},
                      NameCase{"sky.hdr.vtf", hdr}, NameCase{"sky_2hdr.vtf", hdr},
                      NameCase{"sky_hdr_old.vtf", hdr}, NameCase{"c00_hdrbk.vtf", hdr},
                      NameCase{"materials/skybox/sky_day01_hdr.vtf", hdr},
                      NameCase{"sky_hdr.vtf\n", hdr},  // "$" allows one final line feed
                      NameCase{"oceanhdr.vtf", ldr}, NameCase{"hdr.vtf", ldr},
                      NameCase{"sky-hdr.vtf", ldr}, NameCase{"sky_x2hdr.vtf", ldr},
                      NameCase{"sky_hdr.vtf.tmp", ldr}, NameCase{"sky_hdr.vtf\n\n", ldr},
                      NameCase{"sky_hdr\n.vtf", ldr},            // "." never matches a line feed
                      NameCase{"sky_\xd9\xa2hdr.vtf", ldr},      // ARABIC-INDIC DIGIT TWO
                      NameCase{"sky_\xef\xbc\x92hdr.vtf", ldr},  // FULLWIDTH DIGIT TWO
                      // Only the last component counts, never a directory.
                      NameCase{"maps/sky_hdr.vtf/rock.vtf", ldr},
                      NameCase{"c00_hdr/rock.vtf", ldr}));

// --- Storage order and texture fields -------------------------------------------------------

TEST_F(VtfExtractorFileTest, CubeMapYieldsEveryImageInStorageOrder) {
  // Version 7.1, 7 faces (first_frame 0), 3 frames and 10 levels of 16 x 16 i8.
  VtfBuilder builder;
  builder.minor = 1;
  // With first_frame left at 0, a 7.1 environment map has a sphere map as seventh face. That gives
  // 10 levels x 3 frames x 7 faces x 1 slice = 210 textures.
  builder.envmap = true;
  builder.num_frames = 3;
  builder.num_mipmaps = 10;
  builder.format = VtfImageFormat::i8;
  const fs::path path = write("sky_hdr.vtf", builder.bytes());

  const Textures<VtfTexture> textures = VtfExtractor()(path);
  ASSERT_EQ(textures.size(), 210u);
  std::size_t i = 0;
  for (std::int64_t m = 0; m < 10; ++m) {
    for (std::int64_t f = 0; f < 3; ++f) {
      // The flat index advances with the innermost loop, so i equals m * 21 + f * 7 + k. Level 1,
      // frame 2, face 3 is texture 38. A swapped loop order in the extractor would show at texture
      // 1 already.
      for (std::int64_t k = 0; k < 7; ++k, ++i) {
        const VtfTexture& t = textures[i];
        ASSERT_EQ(position(t), std::make_tuple(m, f, k, std::int64_t{0})) << "texture " << i;
        EXPECT_EQ(t.mipmap->count, 10);
        EXPECT_EQ(t.frame->count, 3);
        EXPECT_EQ(t.face->count, 7);
        EXPECT_EQ(t.slice->count, 1);
        // Level 9 is the full 16 pixels and each level below halves it: level 5 is 16 >> 4 = 1.
        // For levels 0 to 4 the shift gives 0, which the maximum raises to 1.
        const std::int64_t side = std::max<std::int64_t>(1, 16 >> (9 - m));
        EXPECT_EQ(t.width, side);
        EXPECT_EQ(t.height, side);
        EXPECT_EQ(t.dynamic_range, ImageDynamicRange::hdr);
        EXPECT_EQ(t.image.image_format, VtfImageFormat::i8);
        // The builder recomputes the expected bytes from the key (thumbnail or not, level, frame,
        // face), so a texture that carries a neighbour's pixels fails even when its size is right.
        EXPECT_EQ(*t.image.image_data,
                  builder.image({false, static_cast<std::uint32_t>(m),
                                 static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(k)}))
            << "texture " << i;
      }
    }
  }
}

TEST_F(VtfExtractorFileTest, VolumeTextureKeepsTheHeaderSliceCountOnEveryLevel) {
  VtfBuilder builder;
  builder.minor = 2;
  builder.width = 64;
  builder.height = 64;
  // The slices halve along with the width and height: 8 >> 3 = 1 on the smallest level, then 2, 4
  // and 8, together 15 textures.
  builder.num_slices = 8;
  builder.num_mipmaps = 4;
  builder.format = VtfImageFormat::bgra8888;
  const Textures<VtfTexture> textures = VtfExtractor()(write("fog.vtf", builder.bytes()));
  ASSERT_EQ(textures.size(), 15u);
  const std::vector<std::int64_t> slices_per_level = {1, 2, 4, 8};
  std::size_t i = 0;
  for (std::int64_t m = 0; m < 4; ++m) {
    for (std::int64_t z = 0; z < slices_per_level[m]; ++z, ++i) {
      EXPECT_EQ(position(textures[i]), std::make_tuple(m, std::int64_t{0}, std::int64_t{0}, z));
      // The count stays 8 even on the level that stores a single slice. Code that needs the number
      // of slices on one level must not take it from here.
      EXPECT_EQ(textures[i].slice->count, 8);
      EXPECT_EQ(textures[i].width, 64 >> (3 - m));
      EXPECT_EQ(textures[i].dynamic_range, ImageDynamicRange::ldr);
    }
  }
}

TEST_F(VtfExtractorFileTest, ThumbnailModeYieldsOnlyTheThumbnailAsLdr) {
  // One version from each side of 7.3, so that both ways of locating the thumbnail are exercised.
  for (const std::uint32_t minor : {0u, 4u}) {
    VtfBuilder builder;
    builder.minor = minor;
    builder.format = VtfImageFormat::bgra8888;
    builder.num_mipmaps = 5;
    builder.thumbnail_format = VtfImageFormat::dxt1;
    builder.thumbnail_width = 16;
    builder.thumbnail_height = 8;
    // The name says hdr on purpose: the high-resolution textures below must follow it, and the
    // thumbnail must stay ldr in spite of it.
    const fs::path path = write("sky_hdr.vtf", builder.bytes());

    const Textures<VtfTexture> thumbnail = VtfExtractor(true)(path);
    ASSERT_EQ(thumbnail.size(), 1u);
    const VtfTexture& t = thumbnail[0];
    EXPECT_EQ(t.width, 16);
    EXPECT_EQ(t.height, 8);
    // Fails as soon as one of the four is set. A thumbnail has no place in the level, frame, face
    // and slice order, and the namer tells it by these empty fields.
    EXPECT_FALSE(t.mipmap || t.frame || t.face || t.slice);
    EXPECT_EQ(t.dynamic_range, ImageDynamicRange::ldr);
    EXPECT_EQ(t.image.image_format, VtfImageFormat::dxt1);
    EXPECT_EQ(*t.image.image_data, builder.image({.thumbnail = true}));

    // The same file in the other mode yields its five levels and no thumbnail, which the format
    // check at the end of the loop confirms.
    const Textures<VtfTexture> high_res = VtfExtractor(false)(path);
    ASSERT_EQ(high_res.size(), 5u);
    for (const VtfTexture& texture : high_res) {
      EXPECT_EQ(texture.dynamic_range, ImageDynamicRange::hdr);
      EXPECT_NE(texture.image.image_format, VtfImageFormat::dxt1);
    }
  }
}

TEST(VtfExtractorStream, MakesNoGuessAndItsTexturesOutliveTheStream) {
  VtfBuilder builder;
  builder.minor = 3;
  builder.num_mipmaps = 2;
  // Declared outside the block so that the checks after it run when both the bytes and the stream
  // are gone. A texture that still pointed into either would fail there, most clearly under a
  // memory checker.
  Textures<VtfTexture> textures;
  {
    const Bytes bytes = builder.bytes();
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    textures = VtfExtractor()(stream);
    // good() is also false once the end-of-file bit is set, so extraction may not leave the stream
    // in that state.
    EXPECT_TRUE(stream.good());  // left open and usable
  }
  ASSERT_EQ(textures.size(), 2u);
  // A stream has no file name, so the range stays absent instead of falling back to ldr.
  EXPECT_FALSE(textures[1].dynamic_range.has_value());
  EXPECT_EQ(*textures[1].image.image_data, builder.image({false, 1}));
}

// --- Bytes held in memory (an archive entry) --------------------------------------------------

// An outcome as comparable text: the images found, or the failure's kind and message.
std::string outcome_of(const std::function<Textures<VtfTexture>()>& extract) {
  // Each image becomes one line with its size, range and a hash of its pixels, so two equal texts
  // mean the same images in the same order without printing pixel data. An absent range prints as
  // ldr. Exceptions outside the Error family are not caught and fail the calling test.
  try {
    std::string text;
    for (const VtfTexture& texture : extract()) {
      text += std::to_string(texture.width) + "x" + std::to_string(texture.height) + " " +
              (texture.dynamic_range == ImageDynamicRange::hdr ? "hdr " : "ldr ") +
              std::to_string(std::hash<std::string>{}(std::string(
                  texture.image.image_data->begin(), texture.image.image_data->end()))) +
              "\n";
    }
    return text;
  } catch (const Error& error) {
    return std::string(error.kind()) + ": " + error.what();
  }
}

TEST_F(VtfExtractorFileTest, BytesInMemoryAreReadAsTheFileHoldingThemIs) {
  VtfBuilder animated;
  animated.minor = 5;
  animated.format = VtfImageFormat::bgra8888;
  animated.num_mipmaps = 3;
  animated.num_frames = 2;
  VtfBuilder negative;
  negative.minor = 4;
  // The resource entries lie directly before the offset in header_size, 8 bytes each. Two entries
  // before offset 8 would start at 8 - 16 = -8, which is ahead of the file.
  negative.header_size = 8;
  negative.num_resources = 2;
  VtfBuilder future;
  future.minor = 6;
  // The list covers success under both ranges, data that ends in the pixels, in the header and at
  // once, an impossible body offset and an unsupported version. For the failing rows the
  // comparison is between error kinds and messages.
  const std::vector<std::pair<std::string, Bytes>> files{
      {"sky_hdr.vtf", animated.bytes()},
      {"plain.vtf", animated.bytes()},
      {"cut_in_the_data.vtf", truncated(animated.bytes(), animated.bytes().size() - 7)},
      {"cut_in_the_header.vtf", truncated(animated.bytes(), 30)},
      {"empty.vtf", {}},
      {"negative.vtf", negative.bytes()},
      {"future.vtf", future.bytes()}};
  for (const auto& file : files) {
    // Named copies: lambdas cannot capture structured bindings before C++20 in every compiler.
    const std::string& name = file.first;
    const Bytes& bytes = file.second;
    SCOPED_TRACE(name);
    const fs::path path = write(name, bytes);
    const std::string from_file = outcome_of([&] { return VtfExtractor()(path); });
    // The path passed with the bytes only names them; it lies in another directory than the file
    // on disk. Equal messages therefore also show that the error text does not depend on the path.
    EXPECT_EQ(outcome_of([&] { return VtfExtractor()(bytes, fs::path("materials") / name); }),
              from_file);
    // An empty text would mean that extraction succeeded without an image. Two such results would
    // match and prove nothing, so each row must give an image or an error.
    EXPECT_FALSE(from_file.empty());
  }
}

// --- Which image each mode finds --------------------------------------------------------------

struct ModeCase {
  // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  // A function rather than the bytes themselves, so that a file is built when its test runs and
  // not while the table is set up.
  std::function<Bytes()> file;
  bool low_res_img;
  // Zero and absent differ: zero means that extraction succeeds and finds no such image, which is
  // not an error.
  std::optional<std::size_t> textures;  // absent: fails with EndOfDataError
  friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from Test, so the parameter comes through WithParamInterface.
// TestWithParam would bring in a second Test base.
class VtfExtractorModeTest : public VtfExtractorFileTest,
                             public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VtfExtractorModeTest, FindsTheChosenImageOrNothing) {
  const ModeCase& c = GetParam();
  const fs::path path = write("texture.vtf", c.file());
  const VtfExtractor extractor(c.low_res_img);
  if (c.textures) {
    EXPECT_EQ(extractor(path).size(), *c.textures);
  } else {
    EXPECT_THROW(extractor(path), EndOfDataError);
  }
}

// Five levels are exactly what a 16 x 16 image needs to get down to one pixel. The 16 x 16 dxt1
// thumbnail takes 4 x 4 blocks of 8 bytes, 128 in all.
VtfBuilder with_thumbnail(std::uint32_t minor) {
  VtfBuilder builder;
  builder.minor = minor;
  builder.num_mipmaps = 5;
  builder.thumbnail_format = VtfImageFormat::dxt1;
  builder.thumbnail_width = 16;
  builder.thumbnail_height = 16;
  return builder;
}

// The high-resolution data ends 10 bytes early; the thumbnail lies before it.
Bytes cut_short(std::uint32_t minor) {
  // Levels are stored smallest first, so the missing bytes belong to the full-size one. The four
  // levels before it are whole, yet the high-resolution cases expect a failure and not a partial
  // list.
  const test::VtfBuilt built = with_thumbnail(minor).build();
  return truncated(built.bytes, built.bytes.size() - 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VtfExtractorModeTest,
    ::testing::Values(
        ModeCase{"format_none_v72",
                 [] {
                   VtfBuilder b = with_thumbnail(2);
                   b.format = VtfImageFormat::none;
                   return b.bytes();
                 },
                 false, 0},
        ModeCase{"format_none_v74",
                 [] {
                   VtfBuilder b = with_thumbnail(4);
                   b.format = VtfImageFormat::none;
                   return b.bytes();
                 },
                 false, 0},
        ModeCase{"no_thumbnail_v72", [] { return VtfBuilder{}.bytes(); }, true, 0},
        ModeCase{"no_thumbnail_v75",
                 [] {
                   VtfBuilder b;
                   b.minor = 5;
                   return b.bytes();
                 },
                 true, 0},
        // A thumbnail entry after the high-resolution one is found all the same.
        ModeCase{"thumbnail_entry_last",
                 [] {
                   VtfBuilder b = with_thumbnail(4);
                   // The outer braces make the optional and the inner ones the vector. Setting the
                   // list replaces the builder's own order, in which the thumbnail comes first.
                   b.resources = {{VtfBuilderResource::high_res(), VtfBuilderResource::low_res()}};
                   return b.bytes();
                 },
                 true, 1},
        ModeCase{"no_image_entries",
                 [] {
                   VtfBuilder b = with_thumbnail(3);
                   // The header still describes a high-resolution image, but from 7.3 on an image
                   // exists only where an entry points at it, so the result is empty and not an
                   // error.
                   b.resources = {{VtfBuilderResource::other(VtfBuilderResource::kCrc, 1)}};
                   return b.bytes();
                 },
                 false, 0},
        ModeCase{"cut_short_v72_high_res", [] { return cut_short(2); }, false, std::nullopt},
        // Below 7.3 the body holds both images, so the thumbnail cannot be had either.
        ModeCase{"cut_short_v72_thumbnail", [] { return cut_short(2); }, true, std::nullopt},
        ModeCase{"cut_short_v73_high_res", [] { return cut_short(3); }, false, std::nullopt},
        ModeCase{"cut_short_v73_thumbnail", [] { return cut_short(3); }, true, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(VtfExtractorFileTest, TwoHighResEntriesYieldTheFirstOnly) {
  VtfBuilder builder;
  builder.minor = 3;
  builder.num_mipmaps = 2;
  // The last argument of high_res and the last field of the image key select a copy, whose pixels
  // differ from those of copy 0. That is how the checks tell which entry was followed.
  builder.resources = {{VtfBuilderResource::other(0x123456, 0), VtfBuilderResource::high_res(),
                        VtfBuilderResource::high_res(std::nullopt, 1)}};
  const Textures<VtfTexture> textures = VtfExtractor()(write("two.vtf", builder.bytes()));
  ASSERT_EQ(textures.size(), 2u);
  EXPECT_EQ(*textures[0].image.image_data, builder.image({false, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*textures[1].image.image_data, builder.image({false, 1, 0, 0, 0, 0}));

  // The second entry's image is never read: cutting it short changes nothing.
  const test::VtfBuilt built = builder.build();
  // Copy 1 lies last in the file, so losing one byte damages that copy alone.
  const Bytes cut = truncated(built.bytes, built.bytes.size() - 1);
  EXPECT_EQ(VtfExtractor()(write("two_cut.vtf", cut)).size(), 2u);
}

// --- Failures ---------------------------------------------------------------------------------

TEST_F(VtfExtractorFileTest, BrokenHeaderRuleIsAParserErrorCausedByTheFormatError) {
  VtfBuilder builder;
  builder.minor = 6;
  const fs::path path = write("future.vtf", builder.bytes());
  // Holds the exception beyond its handler, because failure_report needs it after the catch block
  // has ended.
  std::exception_ptr failure;
  try {
    VtfExtractor()(path);
  } catch (const ValueError& error) {
    failure = std::current_exception();
    EXPECT_STREQ(error.what(),
                 "Parser error: /types/version/seq/1: at pos 8: expected at most 5, got 6");
    // An exception thrown with a cause also derives from std::nested_exception. The cast finds
    // that second base, and rethrowing brings back the original FormatError.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    ASSERT_NE(nested, nullptr);
    EXPECT_THROW(nested->rethrow_nested(), FormatError);
  }
  ASSERT_TRUE(failure);
  // The report lists the cause first and the outer failure last, joined by the sentence between
  // them.
  EXPECT_EQ(
      failure_report(failure),
      "FormatError: /types/version/seq/1: at pos 8: expected at most 5, got 6\n"
      "\nThe above failure was the direct cause of the following failure:\n\n"
      "ValueError: Parser error: /types/version/seq/1: at pos 8: expected at most 5, got 6\n");
}

TEST_F(VtfExtractorFileTest, OtherFailuresPassUnwrapped) {
  // Data ending inside the header.
  const fs::path cut = write("cut.vtf", truncated(VtfBuilder{}.bytes(), 30));
  EXPECT_THROW(VtfExtractor()(cut), EndOfDataError);
  // A body offset before the start of the file.
  VtfBuilder negative;
  negative.minor = 4;
  negative.header_size = 8;
  negative.num_resources = 2;
  const fs::path negative_path = write("negative.vtf", negative.bytes());
  EXPECT_THROW(VtfExtractor()(negative_path), ValueError);
  try {
    // Extracts a second time because EXPECT_THROW gives no access to the exception. Only a broken
    // header rule gets the "Parser error" prefix and a nested cause; this ValueError must have
    // neither.
    VtfExtractor()(negative_path);
  } catch (const ValueError& error) {
    EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("Parser error")));
    EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&error), nullptr);
  }
  // Files that cannot be opened.
  EXPECT_THROW(VtfExtractor()(dir_ / "missing.vtf"), OSError);
  // On Linux a directory can be opened for reading and fails only at the read, so this is a
  // different path to OSError than a missing file.
  fs::create_directory(dir_ / "folder.vtf");
  EXPECT_THROW(VtfExtractor()(dir_ / "folder.vtf"), OSError);
}

// --- Real files -------------------------------------------------------------------------------

struct CorpusFile {
  std::string path;
  std::uint32_t minor = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t mipmaps = 0;
  std::int64_t frames = 0;
  bool envmap = false;
  std::int64_t slices = 0;
  bool thumbnail = false;
  std::uint64_t bytes = 0;
  friend void PrintTo(const CorpusFile& c, std::ostream* out) { *out << c.path; }
};

std::vector<CorpusFile> corpus_manifest() {
  // If the manifest cannot be opened, both getline calls fail and the list is empty, which leaves
  // the corpus suite without cases.
  std::ifstream manifest(fs::path(QUARL_CORPUS_DIR) / "manifest.tsv");
  std::vector<CorpusFile> files;
  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    std::istringstream row(line);
    std::string version, format, size, first_frame, thumbnail;
    CorpusFile file;
    int envmap = 0;
    // The first three columns are split at tabs and the rest at any white space, so a path or
    // thumbnail value with a space in it would be cut. The format and first_frame are read just to
    // step past them.
    std::getline(row, version, '\t');
    std::getline(row, format, '\t');
    std::getline(row, size, '\t');
    row >> file.mipmaps >> file.frames >> first_frame >> envmap >> file.slices >> thumbnail >>
        file.bytes >> file.path;
    // Skips the major version and the dot, so "7.4" gives 4. A blank line in the manifest would
    // make substr throw, since there is no second character to skip to.
    file.minor = static_cast<std::uint32_t>(std::stoul(version.substr(2)));
    // The size column has the form 512x256: the digits before the "x" are the width, those after
    // it the height.
    file.width = std::stoll(size.substr(0, size.find('x')));
    file.height = std::stoll(size.substr(size.find('x') + 1));
    file.envmap = envmap != 0;
    file.thumbnail = thumbnail != "none";
    files.push_back(file);
  }
  return files;
}

class VtfExtractorCorpusTest : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(VtfExtractorCorpusTest, YieldsEveryStoredImageOfTheRealFile) {
  const CorpusFile& file = GetParam();
  const fs::path path = fs::path(QUARL_CORPUS_DIR) / file.path;
  // Checked first, so that a corpus file that differs from its row is reported as such and not as
  // an extraction error.
  ASSERT_EQ(fs::file_size(path), file.bytes);

  const Textures<VtfTexture> textures = VtfExtractor()(path);
  // The corpus's cube maps are 7.2 and 7.4 files with first_frame 0: seven faces.
  const std::int64_t faces = file.envmap ? 7 : 1;
  // The product assumes that each level has as many slices as the header says. That holds for one
  // slice; a volume of 8 slices and 4 levels would store 15 images per frame and face, not 32.
  ASSERT_EQ(static_cast<std::int64_t>(textures.size()),
            file.mipmaps * file.frames * faces * file.slices);
  std::uint64_t high_res_bytes = 0;
  for (const VtfTexture& t : textures) {
    EXPECT_EQ(t.mipmap->count, file.mipmaps);
    EXPECT_EQ(t.frame->count, file.frames);
    EXPECT_EQ(t.face->count, faces);
    // Counts halvings from the full size: of 10 levels, index 9 is shifted by 0 and index 0 by 9.
    const int shift = static_cast<int>(file.mipmaps - t.mipmap->index - 1);
    EXPECT_EQ(t.width, std::max<std::int64_t>(1, file.width >> shift));
    EXPECT_EQ(t.height, std::max<std::int64_t>(1, file.height >> shift));
    high_res_bytes += t.image.image_data->size();
  }
  // The full-size level is stored last, so the last texture has the size given in the header.
  EXPECT_EQ(textures.back().width, file.width);
  EXPECT_EQ(textures.back().height, file.height);
  EXPECT_EQ(textures.back().dynamic_range, VtfExtractor::guess_dynamic_range(path));

  const Textures<VtfTexture> thumbnail = VtfExtractor(true)(path);
  ASSERT_EQ(thumbnail.size(), file.thumbnail ? 1u : 0u);
  if (file.minor < 3) {
    // Header, thumbnail and high-resolution image fill the file exactly.
    std::ifstream stream(path, std::ios::binary);
    // The header size has to come from the file, because the extractor's textures do not carry it.
    // No byte may be left over or counted twice, so a wrong size on some level shows here.
    const std::uint64_t header_size = VtfParser(stream).header().base.header_size;
    const std::uint64_t thumbnail_bytes =
        thumbnail.empty() ? 0 : thumbnail[0].image.image_data->size();
    EXPECT_EQ(header_size + thumbnail_bytes + high_res_bytes, file.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Manifest, VtfExtractorCorpusTest, ::testing::ValuesIn(corpus_manifest()),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in a name, so other
                           // characters are replaced. The index keeps names apart when two files
                           // share a stem.
                           std::string name = fs::path(info.param.path).stem().string();
                           for (char& c : name) {
                             // isalnum is undefined for negative values, which a plain char can
                             // hold for bytes above 127; the cast prevents that.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace quarl
