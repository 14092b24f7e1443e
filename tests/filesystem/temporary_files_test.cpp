#include "quarl/filesystem/temporary_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace quarl
