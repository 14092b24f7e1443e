/*
 * Checks how Vtf2TgaLikeNamer turns a texture's level, frame, face and slice into a file name.
 * Each row sets those indices and the two options, and texture() makes the texture to be named.
 */
#include "quarl/vtf/namer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

struct NameCase {
  std::string name;
  // All four stay empty for a thumbnail, which then gets the bare base name.
  std::optional<TextureIndex> mipmap;
  std::optional<TextureIndex> frame;
  std::optional<TextureIndex> face;
  std::optional<TextureIndex> slice;
  bool include_mipmap_level;
  bool include_frame;
  std::string expected;
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
};

// The size is a placeholder, as the expected names depend on the indices alone.
VtfTexture texture(const NameCase& c) {
  VtfTexture t;
  t.width = 1;
  t.height = 1;
  t.mipmap = c.mipmap;
  t.frame = c.frame;
  t.face = c.face;
  t.slice = c.slice;
  return t;
}

class Vtf2TgaLikeNamerTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(Vtf2TgaLikeNamerTest, AppendsFaceFrameLevelAndSlice) {
  const NameCase& c = GetParam();
  const Vtf2TgaLikeNamer namer(c.include_mipmap_level, c.include_frame);
  EXPECT_EQ(namer(texture(c), "sky"), c.expected);
}

constexpr TextureIndex at(std::int64_t index, std::int64_t count) {
  return {index, count};
}
constexpr TextureIndex one = {0, 1};

// A part is left out when its count is 1, and the order is face, frame, level, slice. Levels count
// down from the full size: at(5, 9) gives 9 - 1 - 5 = 3, so "_mip3". Frames and slices are padded
// to three digits, but a longer number such as 1234 is kept whole. In the row "everything" this
// gives "sky" + "lf" + "010" + "_mip3" + "_z004".
INSTANTIATE_TEST_SUITE_P(
    Cases, Vtf2TgaLikeNamerTest,
    ::testing::Values(
        NameCase{"thumbnail", {}, {}, {}, {}, true, true, "sky"},
        NameCase{"plain_levels_left_out", at(8, 9), one, one, one, false, true, "sky"},
        NameCase{"full_size_level", at(8, 9), one, one, one, true, true, "sky_mip0"},
        NameCase{"smallest_of_nine", at(0, 9), one, one, one, true, true, "sky_mip8"},
        NameCase{"single_level", at(0, 1), one, one, one, true, true, "sky"},
        NameCase{"right", one, one, at(0, 6), one, false, true, "skyrt"},
        NameCase{"left", one, one, at(1, 6), one, false, true, "skylf"},
        NameCase{"back", one, one, at(2, 6), one, false, true, "skybk"},
        NameCase{"front", one, one, at(3, 6), one, false, true, "skyft"},
        NameCase{"up", one, one, at(4, 6), one, false, true, "skyup"},
        NameCase{"down", one, one, at(5, 6), one, false, true, "skydn"},
        NameCase{"sphere", one, one, at(6, 7), one, false, true, "skysph"},
        NameCase{"face_before_frame", one, at(2, 3), at(0, 6), one, false, true, "skyrt002"},
        NameCase{"frames_left_out", one, at(2, 3), at(0, 6), one, false, false, "skyrt"},
        NameCase{"single_frame", one, one, one, one, false, true, "sky"},
        NameCase{"wide_frame_number", one, at(1234, 2000), one, one, false, true, "sky1234"},
        NameCase{"everything", at(5, 9), at(10, 11), at(1, 7), at(4, 8), true, true,
                 "skylf010_mip3_z004"},
        // A small level of a volume stores fewer slices but keeps the header's count.
        NameCase{"volume_slice", at(0, 4), one, one, at(0, 8), false, false, "sky_z000"}),
    [](const auto& info) { return info.param.name; });

TEST(Vtf2TgaLikeNamer, FaceOutsideTheCubeMapFails) {
  VtfTexture t;
  // Indices 0 to 6 have a suffix, six sides and the sphere map. Index 7 fits its own count of 8,
  // so it is the missing suffix that makes the namer throw.
  t.face = TextureIndex{7, 8};
  EXPECT_THROW(Vtf2TgaLikeNamer(false)(t, "sky"), ValueError);
}

}  // namespace
}  // namespace quarl
