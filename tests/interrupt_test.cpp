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
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IsEmpty;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

// Enough textures of noise that TIFF writes take a while and a run is caught mid-write.
constexpr int kInputs = 16;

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

// The fields of /proc/PID/stat after the command name, which may hold blanks and parentheses.
std::string stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  return line.substr(line.rfind(')') + 2);
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream fields(stat_fields(std::stoi(name)));
    char state = 0;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// Gone, or a zombie that nobody will run again.
bool ended(pid_t pid) {
  const std::string fields = stat_fields(pid);
  return fields.empty() || fields[0] == 'Z';
}

bool is_temporary(const fs::path& path) {
  const std::string name = path_to_utf8(path.filename());
  return name.starts_with(".quarl-") && name.ends_with(".tmp");
}

std::vector<fs::path> files_below(const fs::path& root,
                                  const std::function<bool(const fs::path&)>& keep) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && keep(entry.path())) found.push_back(entry.path());
  }
  return found;
}

// Whether the process has one of our temporary files open: it is writing an output right now.
bool writing(pid_t pid) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (is_temporary(fs::read_symlink(entry.path(), error))) return true;
  }
  return false;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Every "Error while processing" line of a report.
std::vector<std::string> error_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream text(err);
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("Error while processing")) lines.push_back(line);
  }
  return lines;
}

class InterruptedRun : public testing::Test {
 protected:
  void SetUp() override {
    test::VtfBuilder builder;
    builder.format = VtfImageFormat::bgra8888;
    builder.width = builder.height = 512;
    const Bytes bytes = builder.bytes();
    for (int i = 0; i < kInputs; ++i) {
      const fs::path file = in() / (i % 2 ? "odd" : "even") / ("tex_" + std::to_string(i) + ".vtf");
      fs::create_directories(file.parent_path());
      test::VtfBuilder::write_file(file, bytes);
    }
    fs::create_directories(out());
  }

  fs::path in() const { return tree_.path() / "in"; }
  fs::path out() const { return tree_.path() / "out"; }
  std::vector<std::string> arguments(int workers) const {
    return {"--no-progress", "--num-workers", std::to_string(workers), "-o", out(), in()};
  }
  std::vector<fs::path> outputs() const {
    return files_below(out(), [](const fs::path& path) { return path.extension() == ".tiff"; });
  }
  std::vector<fs::path> temporaries() const { return files_below(out(), is_temporary); }

  // Reads back every output: each one there must hold exactly its texture; the only failures
  // allowed are outputs that are not there at all.
  void expect_complete_or_absent() const {
    const auto readback = run_program("--no-progress --num-workers 2 --readback --no-write -o " +
                                      shell_quoted(out()) + " " + shell_quoted(in()));
    const auto errors = error_lines(readback.err);
    EXPECT_EQ(errors.size(), static_cast<std::size_t>(kInputs) - outputs().size()) << readback.err;
    for (const auto& line : errors) {
      EXPECT_THAT(line, testing::HasSubstr("No such file or directory")) << readback.err;
    }
  }

  ScratchDirectory tree_;
};

class InterruptFromTerminal : public InterruptedRun, public testing::WithParamInterface<int> {};

TEST_P(InterruptFromTerminal, LeavesOnlyCompleteFilesAndNoProcess) {
  const int workers = GetParam();
  Launched run(arguments(workers));
  // Mid-write, with every worker of a pool up.
  ASSERT_TRUE(wait_for(
      [&] {
        return !temporaries().empty() &&
               (workers == 1 || children_of(run.pid()).size() == static_cast<std::size_t>(workers));
      },
      60s))
      << run.err();
  const auto pool = children_of(run.pid());
  ::kill(-run.pid(), SIGINT);

  const int status = run.wait(20s);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  for (pid_t worker : pool) {
    EXPECT_TRUE(wait_for([&] { return ended(worker); }, 10s)) << "worker " << worker << " lives on";
  }
  EXPECT_THAT(temporaries(), IsEmpty());
  EXPECT_LT(outputs().size(), static_cast<std::size_t>(kInputs)) << "the run was not interrupted";
  expect_complete_or_absent();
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
  const auto errors = error_lines(run.err());
  ASSERT_EQ(errors.size(), 1u) << run.err();
  EXPECT_THAT(errors[0], testing::EndsWith(": RuntimeError: worker process died (signal 9)"));
  // The failed file, and only it, has no output.
  const auto missing = files_below(in(), [&](const fs::path& input) {
    return !fs::exists(out() / fs::relative(input, in()).replace_extension(".tiff"));
  });
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_THAT(errors[0], testing::HasSubstr("'" + path_to_utf8(missing[0]) + "'"));

  EXPECT_THAT(temporaries(), IsEmpty());
  for (pid_t worker : pool) {
    EXPECT_TRUE(wait_for([&] { return ended(worker); }, 10s)) << "worker " << worker << " lives on";
  }
  expect_complete_or_absent();
}

}  // namespace
}  // namespace quarl
