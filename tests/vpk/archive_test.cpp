// Archives of both versions with data in the archive file and in numbered parts: every entry
// reads back exactly, and the textures are listed in the order that reads each file forward.
#include "quarl/vpk/archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarl/vpk/entry_reader.hpp"
#include "support/scratch_directory.hpp"
#include "vpk/vpk_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using test::VpkBuilder;
using test::VpkBuilderEntry;
using testing::ElementsAre;
using testing::UnorderedElementsAreArray;
using testing_support::ScratchDirectory;

// The seed becomes the mipmap field of the pattern key. Entries in one test get different seeds,
// so a reader that returned another entry's bytes can be told apart even when the lengths are
// equal.
Bytes some_bytes(std::uint32_t seed, std::uint64_t length) {
  return test::pattern_bytes({.mipmap = seed}, length);
}

// Leaving out the part puts the data in the archive file itself. preload_size is how many leading
// bytes of data go into the tree instead: 100 of 3000 leaves 2900 for the part. A single space as
// extension or directory stands for none, which the expected paths below have to undo.
VpkBuilderEntry entry_of(std::string extension, std::string directory, std::string name, Bytes data,
                         std::optional<std::uint16_t> part = std::nullopt,
                         std::uint16_t preload_size = 0) {
  VpkBuilderEntry entry;
  entry.extension = std::move(extension);
  entry.directory = std::move(directory);
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.part = part;
  entry.preload_size = preload_size;
  return entry;
}

// Keeps the order of the given indices, so a test on the result also checks the order in which the
// archive listed them.
std::vector<std::string> paths_of(const VpkArchive& archive, const std::vector<std::size_t>& at) {
  std::vector<std::string> paths;
  for (const std::size_t index : at) paths.push_back(archive.entry_path(index));
  return paths;
}

// The name becomes the suffix of the GoogleTest case name, so it has to be unique in the list and
// made of letters, digits and underscores.
struct Layout {
  const char* name;
  std::uint32_t version;
  bool in_parts;
};

class VpkLayouts : public testing::TestWithParam<Layout> {};

// Each kind of entry once: a texture, root and extension-less names, preload bytes before archive
// bytes, an entry held whole in the tree, an empty one.
TEST_P(VpkLayouts, EveryEntryReadsBackExactly) {
  const Layout& layout = GetParam();
  // Lets one list of entries serve both layouts: the part number is dropped when the case keeps
  // its data in the archive file.
  const auto part = [&](std::uint16_t number) {
    return layout.in_parts ? std::optional(number) : std::nullopt;
  };
  VpkBuilder builder;
  builder.version = layout.version;
  builder.other_md5_section_size = 48;
  builder.entries = {
      entry_of("vtf", "materials/brick", "wall", test::VtfBuilder().bytes(), part(3)),
      entry_of("vmt", "materials/brick", "wall", some_bytes(1, 120), part(0)),
      entry_of("txt", " ", "readme", some_bytes(2, 40), part(3)),
      entry_of(" ", "scripts", "noext", some_bytes(3, 7), part(0)),
      entry_of("vtf", "materials/rock", "cliff", some_bytes(4, 3000), part(0), 100),
      entry_of("cfg", "cfg", "preload_only", some_bytes(5, 64), std::nullopt, 64),
      entry_of("dat", "cfg", "empty", {}, part(0)),
  };
  ScratchDirectory scratch;
  const fs::path path = builder.write(scratch.path() / "pak01_dir.vpk");

  const VpkArchive archive(path);
  EXPECT_EQ(archive.header().version, layout.version);
  ASSERT_EQ(archive.size(), builder.entries.size());
  // Keyed by full path because the tree groups entries by extension and directory, so an archive
  // index need not match the position in builder.entries. A space adds neither slash nor dot: the
  // list gives "readme.txt" and "scripts/noext".
  std::map<std::string, Bytes> expected;
  for (const auto& entry : builder.entries) {
    const std::string dir = entry.directory == " " ? "" : entry.directory + "/";
    const std::string ext = entry.extension == " " ? "" : "." + entry.extension;
    expected[dir + entry.name + ext] = entry.data;
  }
  VpkEntryReader reader(path);
  std::vector<std::string> seen;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const VpkEntry entry = archive.entry(index);
    SCOPED_TRACE(entry.path);
    EXPECT_EQ(entry.path, archive.entry_path(index));
    // Has to stop the test before the lookup below, since operator[] would insert an empty value
    // for an unknown path and so add it to the expected names.
    ASSERT_TRUE(expected.contains(entry.path));
    EXPECT_EQ(reader.read(entry), expected[entry.path]);
    seen.push_back(entry.path);
  }
  // Catches what the checks above let through: with one entry listed twice and another left out,
  // the size is still seven and each lookup succeeds, but the two lists of names differ.
  std::vector<std::string> all;
  for (const auto& [name, bytes] : expected) all.push_back(name);
  EXPECT_THAT(seen, UnorderedElementsAreArray(all));
  // By part, else by offset in the archive file.
  const std::vector<std::string> textures =
      layout.in_parts
          ? std::vector<std::string>{"materials/rock/cliff.vtf", "materials/brick/wall.vtf"}
          : std::vector<std::string>{"materials/brick/wall.vtf", "materials/rock/cliff.vtf"};
  // In parts, cliff comes first because it is in part 0 and wall in part 3. In one file, wall
  // comes first because its data was added first and so has the lower offset.
  EXPECT_EQ(paths_of(archive, archive.vtf_entries()), textures);
}

// Both versions are crossed with both placements, so a failure that shows in one version or one
// placement can be read off the case names.
INSTANTIATE_TEST_SUITE_P(Cases, VpkLayouts,
                         testing::Values(Layout{"V1InArchiveFile", 1, false},
                                         Layout{"V1InParts", 1, true},
                                         Layout{"V2InArchiveFile", 2, false},
                                         Layout{"V2InParts", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The order of the tree would not do here: it keeps directory "a" together, although its entries
// lie in parts 1, 0 and 0. The expected list takes the three entries of part 0 by offset, then the
// two of part 1, and puts in_own_file last although it was added first.
TEST(VpkArchive, TexturesAreListedByPartThenOffsetTheArchiveFileLast) {
  VpkBuilder builder;
  // Data is laid out in this order within each file; the tree groups by extension and directory.
  builder.entries = {
      entry_of("vtf", "b", "in_own_file", some_bytes(1, 10)),
      entry_of("vtf", "a", "part1_first", some_bytes(2, 10), 1),
      entry_of("vtf", "b", "part0_first", some_bytes(3, 10), 0),
      entry_of("vtf", "a", "part0_second", some_bytes(4, 10), 0),
      entry_of("vtf", "c", "part1_second", some_bytes(5, 10), 1),
      entry_of("vtf", "a", "part0_third", some_bytes(6, 10), 0),
  };
  ScratchDirectory scratch;
  const VpkArchive archive(builder.write(scratch.path() / "x_dir.vpk"));
  EXPECT_THAT(paths_of(archive, archive.vtf_entries()),
              ElementsAre("b/part0_first.vtf", "a/part0_second.vtf", "a/part0_third.vtf",
                          "a/part1_first.vtf", "c/part1_second.vtf", "b/in_own_file.vtf"));
}

// The whole name decides, not the extension field: an entry stored with no extension counts if its
// name ends in ".vtf", while "backup.vtf.bak" does not. The dot is part of the match, which rules
// out "m/vtf" and "m/other.xvtf".
TEST(VpkArchive, TexturesAreNamesEndingInVtfInAnyLetterCase) {
  VpkBuilder builder;
  builder.entries = {
      entry_of("vtf", "m", "lower", some_bytes(1, 4)),
      entry_of("VTF", "m", "upper", some_bytes(2, 4)),
      entry_of("vTf", "m", "mixed", some_bytes(3, 4)),
      entry_of(" ", "m", "stored_without_extension.vtf", some_bytes(4, 4)),
      entry_of("bak", "m", "backup.vtf", some_bytes(5, 4)),
      entry_of("vmt", "m", "material", some_bytes(6, 4)),
      entry_of(" ", "m", "vtf", some_bytes(7, 4)),
      entry_of("xvtf", "m", "other", some_bytes(8, 4)),
  };
  ScratchDirectory scratch;
  const VpkArchive archive(builder.write(scratch.path() / "addon.vpk"));
  EXPECT_THAT(
      paths_of(archive, archive.vtf_entries()),
      ElementsAre("m/lower.vtf", "m/upper.VTF", "m/mixed.vTf", "m/stored_without_extension.vtf"));
}

// An empty tree is a valid archive and not a fault: the constructor must not throw, and the
// texture list is simply empty.
TEST(VpkArchive, AnArchiveWithoutEntriesOpens) {
  ScratchDirectory scratch;
  const VpkArchive archive(VpkBuilder().write(scratch.path() / "empty.vpk"));
  EXPECT_EQ(archive.size(), 0u);
  EXPECT_TRUE(archive.vtf_entries().empty());
}

}  // namespace
}  // namespace quarl
