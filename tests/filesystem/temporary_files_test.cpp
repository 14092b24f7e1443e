#include "quarl/filesystem/temporary_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

struct EndCase {
  std::string name;
  int signal_number;
  bool handlers_installed;  // in the child that holds the file
  bool reaper_cleans;       // whether the test calls remove_temporary_files_of after reaping
};

class TemporaryFileLeftByAnEndedProcess : public testing::TestWithParam<EndCase> {};

// A child process creates a temporary file and is stopped while it holds it: either its own
// handler removes the file, or, when it was killed outright, the process that reaped it does;
// files of other processes stay.
TEST_P(TemporaryFileLeftByAnEndedProcess, IsRemovedAndOnlyIt) {
  const EndCase& end = GetParam();
  testing_support::ScratchDirectory directory;
  const TemporaryFile ours(directory.path());  // also makes the registry before the fork
  int path_pipe[2];
  ASSERT_EQ(::pipe(path_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (end.handlers_installed) install_temporary_file_cleanup();
    const TemporaryFile held(directory.path());
    const std::string& path = path_to_utf8(held.path());
    if (::write(path_pipe[1], path.c_str(), path.size() + 1) < 0) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(path_pipe[1]);
  std::array<char, 4096> buffer{};
  const ssize_t count = ::read(path_pipe[0], buffer.data(), buffer.size());
  ::close(path_pipe[0]);
  ASSERT_GT(count, 0);
  const fs::path held(buffer.data());
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(path_to_utf8(held.filename()).starts_with(".quarl-")) << held;
  EXPECT_EQ(held.extension(), ".tmp");

  ::kill(child, end.signal_number);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal_number) << status;
  if (end.reaper_cleans) remove_temporary_files_of(child);

  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(ours.path()));
  remove_temporary_files_of(child);  // nothing of it is left to remove, and ours stays
  EXPECT_TRUE(fs::exists(ours.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TemporaryFileLeftByAnEndedProcess,
    testing::Values(EndCase{"KilledAndCleanedByItsReaper", SIGKILL, false, true},
                    EndCase{"TerminatedAndCleanedByItself", SIGTERM, true, false}),
    [](const auto& info) { return info.param.name; });

// In a child process: register a temporary file, then receive `signal_number`. The file must be
// gone and the child must have ended by that very signal.
void expect_removed_on(int signal_number, bool ignore_sigint) {
  testing_support::ScratchDirectory dir;
  const fs::path temporary = dir.path() / ".quarl-test.tmp";
  std::ofstream(temporary) << "half written";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ignore_sigint) ::signal(SIGINT, SIG_IGN);
    install_temporary_file_cleanup();
    TemporaryFileRegistration registration(temporary);
    ::raise(signal_number);
    ::_exit(ignore_sigint && signal_number == SIGINT ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (ignore_sigint && signal_number == SIGINT) {
    // A worker ignores the terminal's interrupt; the controller ends the run for it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(temporary));
    return;
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), signal_number);
  EXPECT_FALSE(fs::exists(temporary));
}

TEST(TemporaryFiles, AnInterruptedProcessRemovesItsTemporaryFiles) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    expect_removed_on(signal_number, false);
  }
}

TEST(TemporaryFiles, AWorkerIgnoringInterruptsStillCleansUpOnTerminate) {
  expect_removed_on(SIGTERM, true);
  expect_removed_on(SIGINT, true);
}

// A worker's slot is freed by the controller that saw it end (on Windows a process ended from
// outside may still run for a moment) and taken by another process; the worker's own late
// release must leave it to its new holder, whose file must still be found.
TEST(TemporaryFiles, ASlotFreedByAnotherAndTakenAnewStaysWithItsNewHolder) {
  testing_support::ScratchDirectory directory;
  const TemporaryFile ours(directory.path());  // makes the registry before the fork
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::optional<TemporaryFile> held(std::in_place, directory.path());
    char go = 0;
    if (::write(from_child[1], "r", 1) != 1 || ::read(to_child[0], &go, 1) != 1) ::_exit(1);
    held.reset();  // its late release
    ::_exit(::write(from_child[1], "d", 1) == 1 ? 0 : 1);
  }
  char said = 0;
  ASSERT_EQ(::read(from_child[0], &said, 1), 1);
  remove_temporary_files_of(child);             // as if the controller had seen it end
  const TemporaryFile taken(directory.path());  // takes the freed slot
  ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  ASSERT_EQ(::read(from_child[0], &said, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int end : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(end);

  remove_temporary_files_of(::getpid());
  EXPECT_FALSE(fs::exists(taken.path())) << "its slot was freed by the late release";
}

}  // namespace
}  // namespace quarl
