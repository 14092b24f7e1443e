// Crafted broken and hostile archives. Archive-level faults fail when the archive is opened,
// naming it; entry-level faults fail when that entry is read, naming the entry, and every other
// entry stays readable. None may crash, hang or allocate what the files do not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vpk/archive.hpp"
#include "quarl/vpk/entry_reader.hpp"
#include "quarl/vpk/names.hpp"
#include "support/scratch_directory.hpp"
#include "vpk/vpk_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using test::VpkBuilder;
using test::VpkBuilt;
using testing::HasSubstr;

// Indexes both builder.entries and built.fields_offsets, so it depends on base_builder adding
// "bad" second.
constexpr std::size_t kBad = 1;  // the entry the cases break: "materials/bad.vtf"
// Where the header holds the tree size, after the four-byte signature and the four-byte version.
// Patching it moves the declared end of the tree without moving a byte of the file.
constexpr std::uint64_t kTreeSizeAt = 8;

// A good entry in part 0, the one to break in part 1 (with preload bytes), one in the archive
// file.
VpkBuilder base_builder() {
  // Extension and directory are left at the builder's defaults, which give the
  // "materials/NAME.vtf" paths the cases expect.
  VpkBuilder builder;
  const auto add = [&](const char* name, std::optional<std::uint16_t> part, std::uint32_t seed) {
    test::VpkBuilderEntry entry;
    entry.name = name;
    entry.part = part;
    entry.data = test::pattern_bytes({.frame = seed}, 300);
    // An empty optional never equals 1, so "own" gets no preload bytes. "bad" keeps 4 of its 300
    // bytes in the tree and 296 in part 1, which is where the 296 in the expected messages comes
    // from.
    entry.preload_size = part == 1 ? 4 : 0;
    builder.entries.push_back(entry);
  };
  add("good", 0, 1);
  add("bad", 1, 2);
  add("own", std::nullopt, 3);
  return builder;
}

// Turns a position in the archive file into the tree size that would end the tree there. The end
// must not lie before the tree's start, or the unsigned subtraction wraps.
std::uint32_t tree_size_up_to(const VpkBuilt& built, std::uint64_t end) {
  return static_cast<std::uint32_t>(end - built.tree_offset);
}

// Picks which half of the test body runs: the constructor has to throw, or it has to succeed and
// the read has to throw.
enum class FailsWhen { opening, reading };

// change_builder acts before the bytes are laid out, change_files on the finished bytes and parts,
// for damage that needs their final offsets; either may be null. The kind must match exactly,
// while says is a piece of the message. still_readable matters just for cases that fail when
// reading.
struct BrokenCase {
  const char* name;
  std::function<void(VpkBuilder&)> change_builder;
  std::function<void(VpkBuilt&)> change_files;
  FailsWhen fails_when;
  const char* kind;
  const char* says;
  const char* archive_name = "broken_dir.vpk";
  std::vector<std::string> still_readable = {"materials/good.vtf", "materials/own.vtf"};
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const BrokenCase& c) {
  return out << c.name;
}

class VpkBrokenArchives : public testing::TestWithParam<BrokenCase> {};

// The order matters: the builder is changed, the files are built, the bytes are changed, and then
// all is written under the case's archive name, which itself decides whether the archive may have
// parts.
TEST_P(VpkBrokenArchives, FailWithAnErrorNamingTheArchiveOrTheEntry) {
  const BrokenCase& c = GetParam();
  VpkBuilder builder = base_builder();
  // Calling an empty std::function throws std::bad_function_call, so a stage the case leaves null
  // has to be skipped.
  if (c.change_builder) c.change_builder(builder);
  VpkBuilt built = builder.build();
  if (c.change_files) c.change_files(built);
  testing_support::ScratchDirectory scratch;
  const fs::path path = scratch.path() / c.archive_name;
  VpkBuilder::write_files(path, built);

  if (c.fails_when == FailsWhen::opening) {
    try {
      const VpkArchive archive(path);
      // FAIL records the failure and returns from the test; it throws nothing that the handler
      // below could mistake for the expected error.
      FAIL() << "opened";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), c.kind);
      // The message holds the path in quoted form, so the expected text goes through the same
      // quoting; a raw path could differ where characters are escaped.
      EXPECT_THAT(error.what(), HasSubstr(quoted_form(path_to_utf8(path))));
      EXPECT_THAT(error.what(), HasSubstr(c.says));
    }
    return;
  }

  // Outside any try block on purpose: a fault in one entry must not stop the archive from opening,
  // and an exception here fails the test.
  const VpkArchive archive(path);
  VpkEntryReader reader(path);
  std::optional<VpkEntry> bad;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    // Looked up by path, so the test does not depend on the order in which the tree lists the
    // entries.
    if (archive.entry_path(index) == "materials/bad.vtf") bad = archive.entry(index);
  }
  ASSERT_TRUE(bad);
  // Twice: a fault is the same on every read, and a file that failed stays failed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      reader.read(*bad);
      FAIL() << "read";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_THAT(error.what(),
                  HasSubstr(quoted_form(vpk_entry_display_name(path, "materials/bad.vtf"))));
      EXPECT_THAT(error.what(), HasSubstr(c.says));
    }
  }
  // Goes on with the reader that has just failed twice, which shows that a failed entry does not
  // spoil the others. An error here is swallowed because the missing path then shows up in the
  // comparison below.
  std::vector<std::string> read;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const VpkEntry entry = archive.entry(index);
    if (entry.path == "materials/bad.vtf") continue;
    try {
      reader.read(entry);
      read.push_back(entry.path);
    } catch (const Error&) {
    }
  }
  // Works in both directions: an entry that became unreadable fails the test, and so does one that
  // reads although the case says it cannot.
  EXPECT_THAT(read, testing::UnorderedElementsAreArray(c.still_readable));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VpkBrokenArchives,
    testing::Values(
        // The archive file itself.
        BrokenCase{"WrongSignature", [](VpkBuilder& b) { b.signature = 0x04034b50; }, nullptr,
                   FailsWhen::opening, "FormatError",
                   "expected the VPK signature 0x55aa1234, got 0x04034b50"},
        BrokenCase{"UnknownVersion", [](VpkBuilder& b) { b.version = 3; }, nullptr,
                   FailsWhen::opening, "FormatError", "expected VPK version 1 or 2, got 3"},
        BrokenCase{"EmptyFile", nullptr, [](VpkBuilt& f) { f.archive.clear(); }, FailsWhen::opening,
                   "EndOfDataError", "the VPK header"},
        BrokenCase{"CutInTheVersion2Header", [](VpkBuilder& b) { b.version = 2; },
                   [](VpkBuilt& f) { f.archive = test::truncated(f.archive, 20); },
                   FailsWhen::opening, "EndOfDataError", "the VPK version 2 header"},
        BrokenCase{"TreeSizeOfGigabytes", [](VpkBuilder& b) { b.tree_size = 0xfffffff0; }, nullptr,
                   FailsWhen::opening, "EndOfDataError", "the directory tree at offset 12"},
        BrokenCase{"FileCutInTheTree", nullptr,
                   [](VpkBuilt& f) { f.archive = test::truncated(f.archive, f.tree_offset + 30); },
                   FailsWhen::opening, "EndOfDataError", "the directory tree"},
        BrokenCase{
            "Version2SectionsPastTheEnd",
            [](VpkBuilder& b) {
              // The tree stays whole and one byte is cut from the very end of the file, so this
              // fails at opening only if the section sizes in the version 2 header are checked
              // against the file's length.
              b.version = 2;
              b.other_md5_section_size = 48;
            },
            [](VpkBuilt& f) { f.archive = test::truncated(f.archive, f.archive.size() - 1); },
            FailsWhen::opening, "EndOfDataError", "the sections after the directory tree"},
        BrokenCase{"DataSectionOfGigabytes",
                   [](VpkBuilder& b) {
                     b.version = 2;
                     // Declares a data section 256 bytes short of 4 GiB in a file of a few hundred
                     // bytes or so; the declared size has to be compared with the file before it
                     // is relied on.
                     b.file_data_section_size = 0xffffff00;
                   },
                   nullptr, FailsWhen::opening, "EndOfDataError",
                   "the sections after the directory tree"},
        // The tree.
        BrokenCase{"NameWithoutItsNul", nullptr,
                   [](VpkBuilt& f) {
                     // The tree ends two bytes into "bad".
                     f.archive = test::patched(f.archive, kTreeSizeAt,
                                               tree_size_up_to(f, f.fields_offsets[kBad] - 2));
                   },
                   FailsWhen::opening, "EndOfDataError", "a file name"},
        BrokenCase{"TreeOfOnlyText", nullptr,
                   [](VpkBuilt& f) {
                     // Overwrites the NULs too, so the first string read, an extension, has no end
                     // inside the tree. The search must stop at the tree's end and not run on into
                     // the file data behind it.
                     for (auto at = f.tree_offset; at < f.tree_end; ++at) f.archive[at] = 'x';
                   },
                   FailsWhen::opening, "EndOfDataError", "an extension at offset 12"},
        BrokenCase{"EntryFieldsCutOff", nullptr,
                   [](VpkBuilt& f) {
                     // The name is complete and its fields break off after 10 bytes, before the
                     // terminator, so the message can already name the entry.
                     f.archive = test::patched(f.archive, kTreeSizeAt,
                                               tree_size_up_to(f, f.fields_offsets[kBad] + 10));
                   },
                   FailsWhen::opening, "EndOfDataError", "the fields of entry 'materials/bad.vtf'"},
        BrokenCase{"WrongEntryTerminator",
                   [](VpkBuilder& b) { b.entries[kBad].terminator = 0x1234; }, nullptr,
                   FailsWhen::opening, "FormatError",
                   "expected the terminator 0xffff of entry 'materials/bad.vtf', got 0x1234"},
        BrokenCase{"PreloadPastTheTree", nullptr,
                   [](VpkBuilt& f) {
                     // The preload size is a two-byte field after the four-byte CRC, hence the
                     // offset of 4 and the width of 2. The value 60000 fits the field but is far
                     // more than the rest of the tree holds.
                     f.archive = test::patched(f.archive, f.fields_offsets[kBad] + 4, 60000, 2);
                   },
                   FailsWhen::opening, "EndOfDataError",
                   "the preload bytes of entry 'materials/bad.vtf'"},
        BrokenCase{"NoEndOfTheExtensions", nullptr,
                   [](VpkBuilt& f) {
                     // Drops just the final NUL, the empty extension that closes the tree. Each
                     // entry is still complete, yet the archive is refused because its tree does
                     // not end properly.
                     f.archive =
                         test::patched(f.archive, kTreeSizeAt, tree_size_up_to(f, f.tree_end - 1));
                   },
                   FailsWhen::opening, "EndOfDataError", "an extension"},
        // One entry.
        BrokenCase{"CrcMismatch", [](VpkBuilder& b) { b.entries[kBad].crc = 0xdeadbeef; }, nullptr,
                   FailsWhen::reading, "ValueError", "the archive says 0xdeadbeef"},
        BrokenCase{"OffsetPastTheEndOfItsPart",
                   [](VpkBuilder& b) { b.entries[kBad].offset = 1000000; }, nullptr,
                   FailsWhen::reading, "EndOfDataError", "at offset 1000000 of"},
        BrokenCase{"LengthOfGigabytes", [](VpkBuilder& b) { b.entries[kBad].length = 0xffffffff; },
                   nullptr, FailsWhen::reading, "EndOfDataError",
                   "wanted 4294967295 bytes, 296 available"},
        BrokenCase{"OwnDataPastTheArchiveFile",
                   [](VpkBuilder& b) {
                     // Moves "bad" into the archive file. Its 4 preload bytes stay, so the read
                     // still wants 296 bytes.
                     b.entries[kBad].part = std::nullopt;
                     // Data in the archive file is addressed from the end of the tree. Added in 32
                     // bits, 0xfffffff0 plus a tree end beyond byte 16 would wrap round to a
                     // position inside the file; the expected "0 available" requires a wider sum.
                     b.entries[kBad].offset = 0xfffffff0;
                   },
                   nullptr, FailsWhen::reading, "EndOfDataError", "wanted 296 bytes, 0 available"},
        BrokenCase{"MissingPart", nullptr, [](VpkBuilt& f) { f.parts.erase(1); },
                   FailsWhen::reading, "OSError", "Cannot open"},
        BrokenCase{"PartOfASingleFileArchive",
                   nullptr,
                   nullptr,
                   FailsWhen::reading,
                   "ValueError",
                   "only an archive named \"NAME_dir.vpk\" has parts",
                   "broken.vpk",
                   {"materials/own.vtf"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarl
