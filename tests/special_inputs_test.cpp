// Inputs and outputs that a file, a path or the system can make hostile, run as a user would:
// special files among the inputs, directories that cannot be listed, names that carry terminal
// escapes and line breaks into messages, and a disk that fills up while a file is written.
// POSIX only: FIFOs, file modes that bind root too, and resource limits of a child process.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarl/core/quoted.hpp"
#include "support/run_prepared.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::run_program;
using testing_support::run_program_prepared;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

void write_texture(const fs::path& path) {
  test::VtfBuilder builder;
  fs::create_directories(path.parent_path());
  builder.write(path);
}

std::string quoted(const fs::path& path) {
  return quoted_form(path_to_utf8(path));
}

// A FIFO would make a reader that opens it wait for a writer that never comes.
TEST(SpecialInputs, AFifoInAFolderIsNoInputAndOnlyRegularFilesAre) {
  ScratchDirectory dir;
  const fs::path in = dir.path() / "in";
  write_texture(in / "real.vtf");
  ASSERT_EQ(::mkfifo((in / "pipe.vtf").c_str(), 0644), 0);
  fs::create_symlink(in / "real.vtf", in / "link.vtf");
  fs::create_symlink(in / "nowhere.vtf", in / "dangling.vtf");
  const auto run = run_program("--no-progress --num-workers 1 " + shell_quoted(in));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(in / "real.tiff"));
  EXPECT_TRUE(fs::exists(in / "link.tiff"));
  EXPECT_FALSE(fs::exists(in / "pipe.tiff"));
  EXPECT_FALSE(fs::exists(in / "dangling.tiff"));
}

TEST(SpecialInputs, ASpecialFileNamedOnTheCommandLineFailsWithoutWaiting) {
  ScratchDirectory dir;
  write_texture(dir.path() / "real.vtf");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.vtf").c_str(), 0644), 0);
  for (const fs::path& special : {dir.path() / "pipe.vtf", fs::path("/dev/null")}) {
    const auto run = run_program("--no-progress " + shell_quoted(special) + " " +
                                 shell_quoted(dir.path() / "real.vtf"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error while processing " + quoted(special) + ": OSError: Cannot open " +
                           quoted(special) + ": not a regular file\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(dir.path() / "real.tiff"));
  }
}

// Drops to an unprivileged user, since root lists any directory whatever its mode.
void run_unprivileged() {
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    ::_exit(126);
  }
}

TEST(SpecialInputs, ADirectoryThatCannotBeListedFailsAndTheOthersGoOn) {
  ScratchDirectory dir;
  const fs::path in = dir.path() / "in";
  const fs::path out = dir.path() / "out";
  write_texture(in / "open" / "a.vtf");
  write_texture(in / "locked" / "b.vtf");
  write_texture(in / "unlistable" / "c.vtf");
  write_texture(dir.path() / "given" / "d.vtf");
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  fs::permissions(in / "locked", fs::perms::none);
  // Entered but not listed: the mode 311 of the issue.
  fs::permissions(in / "unlistable", fs::perms::owner_write | fs::perms::owner_exec |
                                         fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir.path() / "given", fs::perms::owner_write | fs::perms::owner_exec |
                                            fs::perms::group_exec | fs::perms::others_exec);
  const auto run =
      run_program_prepared("--no-progress --num-workers 1 -o " + shell_quoted(out) + " " +
                               shell_quoted(in) + " " + shell_quoted(dir.path() / "given"),
                           run_unprivileged);
  fs::permissions(in / "locked", fs::perms::owner_all);
  fs::permissions(in / "unlistable", fs::perms::owner_all);
  fs::permissions(dir.path() / "given", fs::perms::owner_all);
  if (run.status == 126) {
    GTEST_SKIP() << "root cannot become an unprivileged user here, and root lists any directory";
  }
  EXPECT_EQ(run.status, 1) << run.err;
  for (const fs::path& failed : {in / "locked", in / "unlistable", dir.path() / "given"}) {
    EXPECT_NE(run.err.find("Error while processing " + quoted(failed) +
                           ": OSError: Cannot list the directory: Permission denied\n"),
              std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(fs::exists(out / "open" / "a.tiff"));
}

// The library's own message would show the name raw: an escape sequence would reach the
// terminal, and a line break would cut the error in two.
TEST(SpecialInputs, PathsInsideLibraryErrorsAreQuoted) {
  for (const std::string name : {"a\x1b[31mred", "two\nlines"}) {
    ScratchDirectory dir;
    const fs::path in = dir.path() / "in";
    const fs::path out = dir.path() / "out";
    write_texture(in / name / "t.vtf");
    // A file where the mirrored directory must go.
    fs::create_directories(out);
    std::ofstream(out / name) << "in the way";
    const auto run = run_program("--no-progress -o " + shell_quoted(out) + " " + shell_quoted(in));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    const std::string expected = "Error while processing " + quoted(in / name / "t.vtf") +
                                 ": OSError: Cannot create directory " + quoted(out / name) + ": ";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    // One message: the error line, then the empty line that ends every error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  }
}

// A full disk, as a file size limit makes it: the error names the output file, not the
// temporary file that was being written. The limit leaves room for the few megabytes of the
// temporary-file registry, and each output is larger than that.
TEST(SpecialInputs, AFullDiskNamesTheOutputFileOfEveryWriter) {
  struct Case {
    std::string options;
    std::string output;
    VtfImageFormat format = VtfImageFormat::rgba8888;
  };
  ScratchDirectory sources;
  for (const VtfImageFormat format : {VtfImageFormat::rgba8888, VtfImageFormat::bgra8888}) {
    test::VtfBuilder builder;  // its generated bytes do not compress
    builder.width = 1536;
    builder.height = 1024;
    builder.num_frames = 3;
    builder.format = format;
    builder.write(sources.path() / (format == VtfImageFormat::bgra8888 ? "hdr.vtf" : "ldr.vtf"));
  }
  for (const Case& c :
       {Case{"", "anim.apng"}, Case{"-f png --no-animate", "anim000.png"},
        Case{"--no-animate", "anim000.tiff"}, Case{"--raw", "anim.raw"},
        Case{"--dynamic-range hdr --no-animate", "anim000.exr", VtfImageFormat::bgra8888}}) {
    ScratchDirectory dir;
    fs::copy_file(sources.path() / (c.format == VtfImageFormat::bgra8888 ? "hdr.vtf" : "ldr.vtf"),
                  dir.path() / "anim.vtf");
    const auto run = run_program_prepared(
        "--no-progress --num-workers 1 " + c.options + " " + shell_quoted(dir.path() / "anim.vtf"),
        [] {
          ::signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{5 << 20, 5 << 20};
          ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    EXPECT_EQ(run.status, 1) << c.options << "\n" << run.err;
    EXPECT_NE(run.err.find(": Cannot write " + quoted(dir.path() / c.output) + ": File too large"),
              std::string::npos)
        << c.options << "\n"
        << run.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"anim.vtf"})) << "no file left behind";
  }
}

}  // namespace
}  // namespace quarl
