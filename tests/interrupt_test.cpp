// The program stopped mid-write, as a user stops it from the terminal or as the system kills one
// of its workers: what is left on disk is complete or absent, and no process outlives the run.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/interrupted_run.hpp"
#include "support/processes.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::children_of;
using testing_support::InterruptedRun;
using testing_support::is_temporary;
using testing_support::ScratchDirectory;
using testing_support::wait_for;

// The program running in a process group of its own, as a terminal starts it.
class Launched {
 public:
  explicit Launched(const std::vector<std::string>& arguments) {
    const fs::path err = captured_.path() / "err";
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDWR);
      const int log = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(QUARL_BINARY)};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(QUARL_BINARY, argv.data());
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

// Whether the process has one of our temporary files open: it is writing an output right now.
bool writing(pid_t pid) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (is_temporary(fs::read_symlink(entry.path(), error))) return true;
  }
  return false;
}

class InterruptFromTerminal : public InterruptedRun, public testing::WithParamInterface<int> {};

TEST_P(InterruptFromTerminal, LeavesOnlyCompleteFilesAndNoProcess) {
  const int workers = GetParam();
  Launched run(arguments(workers));
  // Mid-write, with every worker of a pool up.
  ASSERT_TRUE(wait_for([&] { return mid_write(run.pid(), workers); }, 60s)) << run.err();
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
  Launched run(arguments(2));
  pid_t victim = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        for (pid_t worker : children_of(run.pid())) {
          if (writing(worker)) victim = worker;
        }
        return victim != 0;
      },
      60s))
      << run.err();
  const auto pool = children_of(run.pid());
  ::kill(victim, SIGKILL);

  const int status = run.wait(60s);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  expect_one_failure(run.err(), "signal 9");
  expect_nothing_left(pool);
}

}  // namespace
}  // namespace quarl
