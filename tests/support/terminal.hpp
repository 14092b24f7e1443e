// Terminals and pipes for tests of what reaches a screen: a pseudo-terminal of a chosen width to
// write to, a pipe, and a program run the way a user's terminal runs it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::testing_support {

// Reads whatever is waiting on a non-blocking descriptor.
inline std::string drain(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// A pipe whose read end does not block once drained.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
    write_ = ::fdopen(fds[1], "w");
  }
  ~Pipe() {
    std::fclose(write_);
    ::close(read_fd_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  std::FILE* file() const { return write_; }
  std::string read() const { return drain(read_fd_); }

 private:
  int read_fd_;
  std::FILE* write_;
};

// A pseudo-terminal of `columns` columns: what is written to `file()` shows up in `read()`, with
// line ends as the terminal receives them ("\r\n").
class Terminal {
 public:
  explicit Terminal(unsigned short columns = 80) {
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 30;
    if (::openpty(&master_, &slave_fd_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty");
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    slave_ = ::fdopen(slave_fd_, "w");
  }
  ~Terminal() {
    std::fclose(slave_);
    ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  std::FILE* file() const { return slave_; }
  /// Everything written so far. The terminal hands written bytes over asynchronously, so a mark
  /// is written after them, and reading goes on until the mark arrives: all before it is there
  /// then. The limit only bounds a terminal that lost the mark.
  std::string read() const {
    static constexpr std::string_view kMark = "<quarl-test: end of what was written>";
    std::fflush(slave_);
    if (::write(slave_fd_, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) {
      throw std::runtime_error("cannot write to the terminal");
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t mark = std::string::npos;
    while ((mark = text.find(kMark)) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd ready {
        master_, POLLIN, 0
      };
      if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) text += drain(master_);
    }
    if (mark != std::string::npos) text.erase(mark, kMark.size());
    return text;
  }
  /// Changes the width, as a user resizing the window does.
  void resize(unsigned short columns) const {
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 30;
    ::ioctl(slave_fd_, TIOCSWINSZ, &size);
  }

 private:
  int master_;
  int slave_fd_;
  std::FILE* slave_;
};

struct TerminalRun {
  int status;          // the exit status, or -1 when the program did not exit normally
  std::string output;  // as the terminal received it (line ends as "\r\n")
};

inline TerminalRun run_on_terminal(const std::vector<std::string>& argv, unsigned short columns,
                                   const std::filesystem::path& directory = {},
                                   std::chrono::seconds timeout = std::chrono::seconds(30)) {
  struct winsize size {};
  size.ws_col = columns;
  size.ws_row = 30;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }

  TerminalRun run{-1, {}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<char, 4096> buffer{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    struct pollfd ready {
      master, POLLIN, 0
    };
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) break;  // EIO once the program and its children have closed the terminal
    run.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace quarl::testing_support
