/*
 * Checks the rules that turn an archive's file name into other names: its output directory, its
 * numbered parts and the label of an entry. Most of these work on the text of the path alone; the
 * usage error for a numbered part also depends on which files lie beside it, so that test creates
 * real ones. The check on paths inside an archive decides whether an entry could be written
 * outside an output directory. Functions that may have no answer return something testable as a
 * condition, while a missing output directory name is an exception.
 */
#include "quarl/vpk/names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::generic_utf8;
using testing_support::ScratchDirectory;

// The extension of the last path component decides. A bare "vpk" has no extension, and a trailing
// slash leaves an empty last component.
TEST(VpkNames, ArchivesEndInVpkInAnyLetterCase) {
  EXPECT_TRUE(is_vpk_path("pak01_dir.vpk"));
  EXPECT_TRUE(is_vpk_path("/games/tf/ADDON.VPK"));
  EXPECT_TRUE(is_vpk_path("mixed.Vpk"));
  EXPECT_TRUE(is_vpk_path("pak01_003.vpk"));
  EXPECT_FALSE(is_vpk_path("texture.vtf"));
  EXPECT_FALSE(is_vpk_path("archive.vpk.bak"));
  EXPECT_FALSE(is_vpk_path("vpk"));
  EXPECT_FALSE(is_vpk_path("folder.vpk/"));
}

// An empty part_7 means that the archive has no parts at all, not that part 7 is absent from the
// disk.
struct NamingCase {
  fs::path archive;
  std::string output_directory;
  std::optional<std::string> part_7;
};

class VpkArchiveNaming : public testing::TestWithParam<NamingCase> {};

TEST_P(VpkArchiveNaming, OutputDirectoryBesideItAndPartFiles) {
  const NamingCase& c = GetParam();
  EXPECT_EQ(generic_utf8(vpk_default_output_directory(c.archive)), c.output_directory);
  const auto part = vpk_part_path(c.archive, 7);
  // Comparing optionals covers both mistakes, a path where none is expected and none where one is,
  // without dereferencing an empty result.
  EXPECT_EQ(part ? std::optional(generic_utf8(*part)) : std::nullopt, c.part_7);
}

// "_dir" is matched in any letter case and the rest keeps its own: "PAK01_DIR.VPK" gives
// "PAK01_007.VPK", with the extension still in capitals.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpkArchiveNaming,
    testing::Values(NamingCase{"pak01_dir.vpk", "pak01", "pak01_007.vpk"},
                    NamingCase{"/g/tf/tf2_textures_dir.vpk", "/g/tf/tf2_textures",
                               "/g/tf/tf2_textures_007.vpk"},
                    NamingCase{"/g/PAK01_DIR.VPK", "/g/PAK01", "/g/PAK01_007.VPK"},
                    // A single-file archive keeps a name ending in digits and has no parts.
                    NamingCase{"/addons/addon.vpk", "/addons/addon", std::nullopt},
                    NamingCase{"/addons/map_2019.vpk", "/addons/map_2019", std::nullopt},
                    NamingCase{"red inc.vpk", "red inc", std::nullopt},
                    // "_dir" only counts at the end of the name.
                    NamingCase{"/a/dir_dirt.vpk", "/a/dir_dirt", std::nullopt}));

// Three digits is a minimum width and not a limit: 0 is padded to "000", and 1234 is written in
// full.
TEST(VpkNames, PartNumbersBeyondThreeDigitsKeepTheirDigits) {
  EXPECT_EQ(generic_utf8(*vpk_part_path("/g/pak01_dir.vpk", 0)), "/g/pak01_000.vpk");
  EXPECT_EQ(generic_utf8(*vpk_part_path("/g/pak01_dir.vpk", 1234)), "/g/pak01_1234.vpk");
}

// With the ending removed, no name remains for the directory. Joining an empty name to "/g" would
// point at the archive's own parent, so an exception is expected.
TEST(VpkNames, ANameWithNothingLeftHasNoOutputDirectory) {
  for (const char* archive : {"/g/_dir.vpk", "/g/.vpk"}) {
    SCOPED_TRACE(archive);
    EXPECT_THROW(vpk_default_output_directory(archive), ValueError);
  }
}

// A name ending in digits is ambiguous, and the "_dir" file beside it settles the matter:
// "pak01_000.vpk" is a part because "pak01_dir.vpk" exists, while "addon_123.vpk" stands on its
// own.
TEST(VpkNames, ANumberedPartIsAUsageErrorNamingTheDirFileBesideIt) {
  ScratchDirectory scratch;
  scratch.file("pak01_dir.vpk");
  scratch.file("pak01_000.vpk");
  scratch.file("pak01_1000.vpk");
  scratch.file("LOUD_DIR.VPK");
  scratch.file("LOUD_003.VPK");
  scratch.file("addon_123.vpk");  // no addon_dir.vpk beside it: a single-file archive

  const auto message = vpk_part_usage_error(scratch.path() / "pak01_000.vpk");
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, quoted_form(path_to_utf8(scratch.path() / "pak01_000.vpk")) +
                          " is a numbered part of a VPK archive: give " +
                          quoted_form(path_to_utf8(scratch.path() / "pak01_dir.vpk")) + " instead");
  EXPECT_TRUE(vpk_part_usage_error(scratch.path() / "pak01_1000.vpk"));
  const auto loud = vpk_part_usage_error(scratch.path() / "LOUD_003.VPK");
  ASSERT_TRUE(loud);
  EXPECT_THAT(*loud, testing::HasSubstr("LOUD_DIR.VPK"));

  EXPECT_FALSE(vpk_part_usage_error(scratch.path() / "pak01_dir.vpk"));
  EXPECT_FALSE(vpk_part_usage_error(scratch.path() / "addon_123.vpk"));
  // "pak01_dir.vpk" does exist beside this name and the next two, so they are turned down for
  // their form: two digits are too few, "0x1" is not all digits, and ".vtf" is no archive.
  EXPECT_FALSE(vpk_part_usage_error(scratch.path() / "pak01_00.vpk"));
  EXPECT_FALSE(vpk_part_usage_error(scratch.path() / "pak01_0x1.vpk"));
  EXPECT_FALSE(vpk_part_usage_error(scratch.path() / "pak01_000.vtf"));
}

// A returned reason means unsafe. "materials/../../x.vtf" goes one level down, back to the root
// and then above it; "a/.." ends on the root and names no file. Backslashes count as separators,
// and a colon is refused because on Windows it can mark a drive or a stream.
TEST(VpkNames, PathsThatWouldLeaveAnOutputDirectoryAreUnsafe) {
  for (const char* path : {"", "/etc/x.vtf", "../x.vtf", "materials/../../x.vtf", "a/..", "..",
                           "a\\..\\..\\x.vtf", "C:/x.vtf", "x.vtf:stream"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(vpk_unsafe_path_reason(path));
  }
  // Two dots are harmful only as a whole component: "..x", "x.." and "y..vtf" are ordinary names,
  // and "." stays where it is.
  for (const char* path :
       {"x.vtf", "materials/a/x.vtf", "a/./x.vtf", "..x/y.vtf", "x../y..vtf", "...vtf"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(vpk_unsafe_path_reason(path));
  }
}

// The label is returned without quotes; a message that needs them quotes archive and entry
// together as one string.
TEST(VpkNames, AnEntryIsShownAsArchiveColonInternalPath) {
  EXPECT_EQ(vpk_entry_display_name("/g/tf2_textures_dir.vpk", "materials/console/bg.vtf"),
            "/g/tf2_textures_dir.vpk:materials/console/bg.vtf");
}

}  // namespace
}  // namespace quarl
