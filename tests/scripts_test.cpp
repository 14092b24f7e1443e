// The quick start as a user meets it: scripts/quarl starts converting at once when nothing
// changed, scripts/install-deps installs what a fresh machine lacks, and `cmake --install` works
// after a build that made no manual page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/host_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::host_quoted;
using testing_support::run_host_command;
using testing_support::ScratchDirectory;

const fs::path kSource = QUARL_SOURCE_DIR;
const fs::path kBinary = QUARL_BINARY;
const fs::path kBuild = fs::path(QUARL_BINARY).parent_path();
const fs::path kTexture =
    fs::path(QUARL_CORPUS_DIR) / "tf" / "materials" / "hud" / "eng_sel_item_movable.vtf";

// True when a source is newer than the binary: scripts/quarl would rebuild, which a test must
// not do to the suite's own build.
bool build_is_stale() {
  const auto found = run_host_command(
      "find " + host_quoted(kSource / "src") + " " + host_quoted(kSource / "cmake") + " " +
      host_quoted(kSource / "CMakeLists.txt") + " " + host_quoted(kSource / "CMakePresets.json") +
      " " + host_quoted(kSource / "scripts" / "packages.txt") + " -newer " + host_quoted(kBinary) +
      " -print -quit");
  return found.output.find('/') != std::string::npos;
}

TEST(QuickStart, ConvertsAtOnceAndSaysNothingOfTheBuildWhenNothingChanged) {
  if (build_is_stale()) GTEST_SKIP() << "the build is older than its sources";
  ScratchDirectory scratch;
  const auto run =
      run_host_command("QUARL_RELEASE_BUILD=" + host_quoted(kBuild) + " " +
                       host_quoted(kSource / "scripts" / "quarl") + " --no-progress -f png -o " +
                       host_quoted(scratch.path() / "out") + " " + host_quoted(kTexture));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(scratch.path() / "out" / "eng_sel_item_movable.png")) << run.output;
  // Neither the package check, nor CMake, nor ninja spoke: quarl's own output is all there is.
  for (const char* word : {"ninja", "Re-checking", "cmake", "apt", "Reading package"}) {
    EXPECT_EQ(run.output.find(word), std::string::npos) << word << " in:\n" << run.output;
  }
}

// Writes an executable shell script.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST(InstallDeps, InstallsThePackagesAFreshMachineHasNeverHeardOf) {
  ScratchDirectory scratch;
  const fs::path bin = scratch.path() / "bin";
  const fs::path log = scratch.path() / "apt-get.log";
  fs::create_directories(bin);
  // dpkg as on a fresh machine: tmux and ccache were never installed, so dpkg-query fails for
  // them, after listing the others.
  write_script(bin / "dpkg-query",
               "for p in \"$@\"; do case $p in -*|*'$'*) ;; tmux|ccache) "
               "echo \"dpkg-query: no packages found matching $p\" >&2 ;; *) echo \"installed "
               "$p\" ;; esac; done; exit 1\n");
  write_script(bin / "apt-get", "echo \"$@\" >>" + host_quoted(log) + "\n");
  write_script(bin / "id", "echo 0\n");
  const auto run = run_host_command("PATH=" + host_quoted(bin) + ":\"$PATH\" " +
                                    host_quoted(kSource / "scripts" / "install-deps") + " --test");
  EXPECT_EQ(run.status, 0) << run.output;
  std::ifstream in(log);
  const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(calls.find("install"), std::string::npos) << calls;
  EXPECT_NE(calls.find("ccache"), std::string::npos) << calls;
  EXPECT_NE(calls.find("tmux"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("clang-format"), std::string::npos) << calls;
}

// Moves a file aside for the scope and puts it back.
class SetAside {
 public:
  explicit SetAside(fs::path path) : path_(std::move(path)), aside_(path_.string() + ".aside") {
    if (fs::exists(path_)) fs::rename(path_, aside_);
  }
  ~SetAside() {
    if (fs::exists(aside_)) fs::rename(aside_, path_);
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

 private:
  fs::path path_;
  fs::path aside_;
};

TEST(Install, WorksWithoutTheManualPageAndThePutProgramRuns) {
  ScratchDirectory scratch;
  const fs::path prefix = scratch.path() / "prefix";
  {
    // The quick start builds the program alone: no manual page in the build.
    SetAside man(kBuild / "man" / "quarl.1");
    const auto install = run_host_command("cmake --install " + host_quoted(kBuild) + " --prefix " +
                                          host_quoted(prefix));
    ASSERT_EQ(install.status, 0) << install.output;
  }
  EXPECT_TRUE(fs::exists(prefix / "share" / "bash-completion" / "completions" / "quarl"));
  const auto version = run_host_command(host_quoted(prefix / "bin" / "quarl") + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  const auto built = run_host_command(host_quoted(kBinary) + " --version");
  EXPECT_EQ(version.output, built.output);
}

}  // namespace
}  // namespace quarl
