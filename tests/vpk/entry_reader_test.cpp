#include "quarl/vpk/entry_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "quarl/core/errors.hpp"
#include "quarl/vpk/archive.hpp"
#include "support/scratch_directory.hpp"
#include "vpk/vpk_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using test::VpkBuilder;

// Two entries in part 0 and one in part 2, in this order in the tree.
VpkBuilder three_entries() {
  VpkBuilder builder;
  for (const auto& [name, part] : {std::pair("a", 0), std::pair("b", 0), std::pair("c", 2)}) {
    test::VpkBuilderEntry entry;
    entry.name = name;
    entry.part = static_cast<std::uint16_t>(part);
    entry.data = test::pattern_bytes({.slice = static_cast<std::uint32_t>(name[0])}, 500);
    builder.entries.push_back(entry);
  }
  return builder;
}

// A part stays open once read from: removing its file afterwards takes nothing from the reader.
TEST(VpkEntryReader, KeepsEachFileOpenAfterItsFirstRead) {
  testing_support::ScratchDirectory scratch;
  const VpkBuilder builder = three_entries();
  const fs::path path = builder.write(scratch.path() / "pak_dir.vpk");
  const VpkArchive archive(path);
  VpkEntryReader reader(path);
  EXPECT_EQ(reader.read(archive.entry(0)), builder.entries[0].data);
  // Windows removes an open file only once its last handle closes: the name stays until then.
  fs::remove(scratch.path() / "pak_000.vpk");
  EXPECT_EQ(reader.read(archive.entry(1)), builder.entries[1].data);
  EXPECT_EQ(reader.read(archive.entry(0)), builder.entries[0].data);
#ifndef _WIN32
  // A new reader opens the files afresh.
  EXPECT_THROW(VpkEntryReader(path).read(archive.entry(0)), OSError);
#endif
}

// A part that could not be opened is not tried again by the same reader.
TEST(VpkEntryReader, OpensEachFileAtMostOnce) {
  testing_support::ScratchDirectory scratch;
  const VpkBuilder builder = three_entries();
  const fs::path path = builder.write(scratch.path() / "pak_dir.vpk");
  const fs::path part = scratch.path() / "pak_002.vpk";
  const fs::path aside = scratch.path() / "aside";
  fs::rename(part, aside);
  const VpkArchive archive(path);
  VpkEntryReader reader(path);
  EXPECT_THROW(reader.read(archive.entry(2)), OSError);
  fs::rename(aside, part);
  EXPECT_THROW(reader.read(archive.entry(2)), OSError);
  EXPECT_EQ(VpkEntryReader(path).read(archive.entry(2)), builder.entries[2].data);
}

// A crafted archive must not make a converter write outside its output directory.
TEST(VpkEntryReader, RefusesAnEntryWhosePathLeavesTheTree) {
  testing_support::ScratchDirectory scratch;
  VpkBuilder builder = three_entries();
  builder.entries[1].directory = "materials/../../..";
  const fs::path path = builder.write(scratch.path() / "pak_dir.vpk");
  const VpkArchive archive(path);
  VpkEntryReader reader(path);
  std::vector<std::string> refused;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const VpkEntry entry = archive.entry(index);
    try {
      reader.read(entry);
    } catch (const ValueError& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr("climbs out of the archive"));
      refused.push_back(entry.path);
    }
  }
  EXPECT_EQ(refused, std::vector<std::string>{"materials/../../../b.vtf"});
}

}  // namespace
}  // namespace quarl
