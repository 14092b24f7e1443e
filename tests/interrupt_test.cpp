// The program stopped mid-write, as a user stops it from the terminal or as the system kills one
// of its workers: what is left on disk is complete or absent, and no process outlives the run.
// The run is held with every writer holding a finished output not yet renamed into place, so the
// stop always comes mid-write, however busy the machine.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/hold.hpp"
#include "support/interrupted_run.hpp"
#include "support/processes.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::children_of;
using testing_support::Hold;
using testing_support::InterruptedRun;
using testing_support::ScratchDirectory;

// The program running in a process group of its own, as a terminal starts it, with `environment`
// added to the test's own.
class Launched {
 public:
  Launched(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    const fs::path err = captured_.path() / "err";
    std::vector<char*> argv{const_cast<char*>(QUARL_BINARY)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDWR);
      const int log = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
      ::execve(QUARL_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so the group exists before the first signal
  }
  ~Launched() {
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  /// The wait status; a run that outlasts `timeout` is killed and fails the test.
  int wait(std::chrono::seconds timeout) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run did not end within " << timeout.count() << " s";
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    reaped_ = true;
    return status;
  }

  std::string err() const {
    std::ostringstream text;
    text << std::ifstream(captured_.path() / "err").rdbuf();
    return text.str();
  }

 private:
  ScratchDirectory captured_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// What a test that gave up waiting for the run's writers to hold saw.
std::string seen(const Hold& hold, int writers, const Launched& run) {
  return std::to_string(hold.arrived()) + " of " + std::to_string(writers) + " writers held\n" +
         run.err();
}

class InterruptFromTerminal : public InterruptedRun, public testing::WithParamInterface<int> {};

TEST_P(InterruptFromTerminal, LeavesOnlyCompleteFilesAndNoProcess) {
  const int workers = GetParam();
  Hold hold;
  Launched run(arguments(workers), {hold.environment(kTestHoldBeforeRename)});
  hold.started();
  // Mid-write: every writer (every worker of a pool, or the run of one itself) holds a finished
  // output that is not in place yet. The interrupt ends the run there; it is never released.
  ASSERT_TRUE(hold.wait_for_arrivals(workers, 60s)) << seen(hold, workers, run);
  const auto pool = children_of(run.pid());
  ::kill(-run.pid(), SIGINT);

  const int status = run.wait(20s);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  expect_stopped_cleanly(pool);
}

INSTANTIATE_TEST_SUITE_P(Workers, InterruptFromTerminal, testing::Values(1, 2),
                         [](const auto& info) {
                           return info.param == 1 ? std::string("Sequential")
                                                  : "Pool" + std::to_string(info.param);
                         });

TEST_F(InterruptedRun, KilledWorkerFailsItsFileWhileTheOthersComplete) {
  Hold hold;
  Launched run(arguments(2), {hold.environment(kTestHoldBeforeRename)});
  hold.started();
  // Both workers hold a finished output that is not in place yet; one of them is killed there,
  // then the other and the victim's replacement are let go.
  ASSERT_TRUE(hold.wait_for_arrivals(2, 60s)) << seen(hold, 2, run);
  const auto pool = children_of(run.pid());
  ASSERT_EQ(pool.size(), 2u);
  ::kill(static_cast<pid_t>(pool[0]), SIGKILL);
  hold.release();

  const int status = run.wait(60s);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  expect_one_failure(run.err(), "signal 9");
  expect_nothing_left(pool);
}

}  // namespace
}  // namespace quarl
