// Atomic writes on either system: the output appears whole or not at all, an existing one is
// replaced in one step or kept untouched, and no temporary file stays behind.
#include "quarl/core/image/io/file_io.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/interrupted_run.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;
using testing_support::files_below;
using testing_support::is_temporary;

// The using-declaration makes write_atomically public here, so the tests can hand it a writer of
// their own without encoding an image.
struct AtomicFileIO : FileIO {
  using FileIO::write_atomically;
};

// A file that cannot be opened also reads as an empty string, so a test for absence has to ask
// fs::exists instead.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// In both optional fields nullopt means that there is no file, which differs from a file with
// empty content.
struct WriteCase {
  std::string name;
  std::optional<std::string> existing;  // the target's content before the write
  bool writer_fails;
  std::optional<std::string> expected;  // the target's content after it
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class AtomicWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(AtomicWrite, LeavesTheTargetWholeOrUntouched) {
  const WriteCase& c = GetParam();
  testing_support::ScratchDirectory dir;
  const fs::path target = dir.path() / "tëxture_кубик.tiff";
  if (c.existing) std::ofstream(target, std::ios::binary) << *c.existing;

  fs::path handed;
  const auto write = [&](const fs::path& temporary) {
    handed = temporary;
    // The temporary is there, empty, before the writer runs: its name was taken exclusively.
    EXPECT_TRUE(fs::is_regular_file(temporary));
    EXPECT_EQ(fs::file_size(temporary), 0u);
    std::ofstream(temporary, std::ios::binary) << "new pixels";
    // The failure comes after the pixels are written, so the temporary that must be cleaned up is
    // not an empty one.
    if (c.writer_fails) throw std::runtime_error("encoder refused");
  };
  if (c.writer_fails) {
    EXPECT_THROW(
        {
          try {
            // EXPECT_THROW checks only the type. The inner handler checks that the writer's own
            // message came through, then rethrows so that the outer check still sees the
            // exception.
            AtomicFileIO::write_atomically(target, write);
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "encoder refused");
            throw;
          }
        },
        std::runtime_error);
  } else {
    AtomicFileIO::write_atomically(target, write);
  }

  // Beside the target, so that the rename never crosses file systems.
  EXPECT_EQ(handed.parent_path(), dir.path());
  EXPECT_TRUE(is_temporary(handed)) << path_to_utf8(handed);
  // Only the length is compared, 17 bytes, because the six characters in the place of the X's
  // differ from file to file. The target's longer, non-ASCII name has no part in it.
  EXPECT_EQ(path_to_utf8(handed.filename()).size(), std::string(".quarl-XXXXXX.tmp").size());
  EXPECT_THAT(files_below(dir.path(), is_temporary), IsEmpty());
  if (c.expected) {
    EXPECT_EQ(contents(target), *c.expected);
  } else {
    EXPECT_FALSE(fs::exists(target));
  }
}

// The four cases cross an absent or present target with a writer that succeeds or fails. Success
// ends in "new pixels" either way; failure must give back the starting state, so expected equals
// existing there.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicWrite,
    testing::Values(WriteCase{"New", std::nullopt, false, "new pixels"},
                    WriteCase{"ReplacesExisting", "old pixels", false, "new pixels"},
                    WriteCase{"FailedNewLeavesNothing", std::nullopt, true, std::nullopt},
                    WriteCase{"FailedReplaceKeepsExisting", "old pixels", true, "old pixels"}),
    [](const auto& info) { return info.param.name; });

// The temporary is made in the target's own directory, so a missing parent fails before the writer
// has anything to write to. The parent must not be created on the way.
TEST(AtomicWrite, IntoAMissingDirectoryRaisesOSErrorAndCallsNoWriter) {
  testing_support::ScratchDirectory dir;
  bool called = false;
  EXPECT_THROW(AtomicFileIO::write_atomically(dir.path() / "gone" / "a.tiff",
                                              [&](const fs::path&) { called = true; }),
               OSError);
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

// Both objects are alive at once, so the second has to find a name while the first one's file
// still exists.
TEST(TemporaryFiles, TwoAtOnceInOneDirectoryHaveTheirOwnNames) {
  testing_support::ScratchDirectory dir;
  const TemporaryFile first(dir.path());
  const TemporaryFile second(dir.path());
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(fs::is_regular_file(first.path()));
  EXPECT_TRUE(fs::is_regular_file(second.path()));
}

}  // namespace
}  // namespace quarl
