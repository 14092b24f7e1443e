/*
 * Tests how archives are taken out of the given paths and how the textures in them become one
 * numbered list. take_archives() splits the paths, add() appends the textures of one archive, and
 * a position from 0 up to size() then leads to the archive, the entry and the output directory. An
 * archive that cannot be used adds no positions, and its exception is kept in failures() so that
 * the archives after it are still added.
 */
#include "quarl/driver/archive_inputs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/filesystem/input_paths.hpp"
#include "support/scratch_directory.hpp"
#include "vpk/vpk_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::generic_utf8;
using testing_support::ScratchDirectory;

// Forward slashes on all platforms let one set of expected texts serve everywhere.
std::vector<std::string> generic(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const fs::path& path : paths) texts.push_back(generic_utf8(path));
  return texts;
}

TEST(ArchiveInputs, TakesTheArchivesOutOfTheGivenPaths) {
  ScratchDirectory scratch;
  // Makes the scratch directory the current one, so that the relative paths below name the files
  // created here.
  scratch.enter();
  scratch.file("a.vtf");
  scratch.file("pak01_dir.vpk");
  scratch.file("pak01_000.vpk");
  scratch.file("ADDON.VPK");
  scratch.file("lone_dir.vpk");
  scratch.directory("folder.vpk");
  // take_archives() changes this list in place: what it returns is removed, and the rest keeps its
  // order.
  std::vector<fs::path> paths{"a.vtf",       "pak01_000.vpk", "pak01_dir.vpk", "ADDON.VPK",
                              "./ADDON.VPK", "folder.vpk",    "lone_dir.vpk"};
  const std::vector<fs::path> archives = ArchiveInputs::take_archives(paths);
  // A directory is searched whatever its name; a part beside its "_dir.vpk" is read through it;
  // one archive spelled twice is one input.
  EXPECT_THAT(generic(paths), ElementsAre("a.vtf", "folder.vpk"));
  const std::string here = generic_utf8(absolute_input_path(".")) + "/";
  // Archives come back as absolute paths, which is how "ADDON.VPK" and "./ADDON.VPK" are seen to
  // be one. The upper-case extension counts as well.
  EXPECT_THAT(generic(archives),
              ElementsAre(here + "pak01_dir.vpk", here + "ADDON.VPK", here + "lone_dir.vpk"));
}

// Two archives numbered as one: the second's textures follow the first's, each in reading
// order, and each goes below its own output directory.
TEST(ArchiveInputs, NumbersTexturesAcrossArchivesInReadingOrder) {
  ScratchDirectory scratch;
  const auto entry = [](const char* directory, const char* name, std::optional<std::uint16_t> part,
                        const char* extension = "vtf") {
    test::VpkBuilderEntry made;
    made.directory = directory;
    made.name = name;
    made.extension = extension;
    made.part = part;
    // The first letter of the name picks the pattern, so entries with different initials hold
    // different data.
    made.data = test::pattern_bytes({.frame = static_cast<std::uint32_t>(name[0])}, 64);
    return made;
  };
  test::VpkBuilder first;
  // Tree order: b (part 1), a (part 0), own (the archive file), then readme.txt.
  first.entries = {entry("materials/x", "b", 1), entry("materials", "a", 0),
                   entry(" ", "own", std::nullopt), entry("docs", "readme", 0, "txt")};
  test::VpkBuilder second;
  second.version = 2;
  second.entries = {entry("models", "skin", std::nullopt, "VTF")};
  test::VpkBuilder empty;
  empty.entries = {entry("docs", "readme", std::nullopt, "txt")};

  ArchiveInputs archives(std::nullopt);
  // The order of these calls sets the numbering: the first archive takes positions 0 to 2, the
  // empty one takes none, and the next takes 3. The missing file takes none either, which gives a
  // size of 4.
  archives.add(first.write(scratch.path() / "pak_dir.vpk"));
  archives.add(empty.write(scratch.path() / "empty.vpk"));
  archives.add(second.write(scratch.path() / "addon.vpk"));
  archives.add(scratch.path() / "missing.vpk");
  ASSERT_EQ(archives.size(), 4u);
  std::vector<std::string> read;
  for (std::size_t position = 0; position < archives.size(); ++position) {
    read.push_back(generic_utf8(fs::relative(archives.archive(position), scratch.path())) + ":" +
                   archives.entry_path(position) + " -> " +
                   generic_utf8(fs::relative(archives.output_directory(position), scratch.path())));
    EXPECT_EQ(archives.entry(position).path, archives.entry_path(position));
  }
  // Part 0 is read before part 1 and the archive file's own data last, so a precedes b despite the
  // tree order. The output directory is the archive's name without "_dir" and extension, and a
  // directory of one space is the archive's root.
  EXPECT_THAT(read, ElementsAre("pak_dir.vpk:materials/a.vtf -> pak/materials",
                                "pak_dir.vpk:materials/x/b.vtf -> pak/materials/x",
                                "pak_dir.vpk:own.vtf -> pak",
                                "addon.vpk:models/skin.VTF -> "
                                "addon/models"));
  // An archive without textures is not a failure; the one that cannot be opened is.
  ASSERT_EQ(archives.failures().size(), 1u);
  EXPECT_EQ(archives.failures()[0].archive, scratch.path() / "missing.vpk");
  EXPECT_THROW(std::rethrow_exception(archives.failures()[0].failure), OSError);
}

TEST(ArchiveInputs, AChosenOutputDirectoryIsTheBaseOfEveryArchive) {
  ScratchDirectory scratch;
  test::VpkBuilder builder;
  builder.entries.resize(1);
  builder.entries[0].data = test::pattern_bytes({}, 10);
  // No name is left for a directory beside "_dir.vpk": it fails only when outputs need one.
  const fs::path nameless = builder.write(scratch.path() / "_dir.vpk");

  ArchiveInputs chosen(fs::path("out"));
  chosen.add(nameless);
  ASSERT_EQ(chosen.size(), 1u);
  // With a chosen base the archive's name plays no part, so having none does no harm.
  EXPECT_EQ(generic_utf8(chosen.output_directory(0)), "out/materials");

  // With a single output file no directory has to be derived from the archive's name.
  ArchiveInputs one_file(std::nullopt, ArchiveInputs::Outputs::one_file);
  one_file.add(nameless);
  EXPECT_EQ(one_file.size(), 1u);

  ArchiveInputs beside(std::nullopt);
  beside.add(nameless);
  // Here the name is needed, and the archive is refused as a whole when it is added, before a
  // texture gets a position.
  EXPECT_EQ(beside.size(), 0u);
  ASSERT_EQ(beside.failures().size(), 1u);
  EXPECT_THROW(std::rethrow_exception(beside.failures()[0].failure), ValueError);
}

}  // namespace
}  // namespace quarl
