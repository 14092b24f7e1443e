// POSIX worker processes: forked copies of the controlling process, connected by a socket pair.
// A fork already holds the tasks, the pipeline and its output objects, so nothing but task
// indices and results travels.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/task_runner/worker_process.hpp"

namespace quarl {
namespace {

// Exit statuses of a worker that could not run its main routine to the end.
constexpr int kOrphanedStatus = 1;
constexpr int kEscapedFailureStatus = 70;

// The controller's ends of every live worker connection. A fork inherits all of them; a worker
// must close the others', or a dead sibling's connection would never report its end.
std::vector<int>& controller_ends() {
  static std::vector<int> ends;
  return ends;
}

void forget_controller_end(int handle) {
  auto& ends = controller_ends();
  ends.erase(std::remove(ends.begin(), ends.end(), handle), ends.end());
}

std::string describe_end(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "wait status " + std::to_string(status);
}

[[noreturn]] void run_worker(int own_end, int controller_end, pid_t controller,
                             const WorkerProcess::Main& worker_main) {
  // The kernel ends the worker with the controller, however the controller ends; the check
  // covers a controller that ended before the request was made.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != controller) ::_exit(kOrphanedStatus);
  ::close(controller_end);
  for (int handle : controller_ends()) ::close(handle);
  controller_ends().clear();

  int status = kEscapedFailureStatus;
  try {
    WorkerConnection connection(own_end);
    status = worker_main(connection);
  } catch (...) {
    // Anything escaping must end this copy here: unwinding further would run the controller's
    // code in the worker.
  }
  // _exit: the controller's atexit handlers and stdio buffers are not the worker's to run.
  ::_exit(status);
}

}  // namespace

std::size_t WorkerConnection::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::recv(handle_, buffer.data(), buffer.size(), 0);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == ECONNRESET) return 0;
    if (errno != EINTR) throw_os_error("Cannot read from the controlling process", errno);
  }
}

void WorkerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_os_error("Cannot write to the controlling process", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

WorkerProcess WorkerProcess::start(const Main& worker_main) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw_os_error("Cannot connect to a new worker process", errno);
  }
  const pid_t controller = ::getpid();
  // Output still buffered here would otherwise be written twice if the worker flushed it.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    throw_os_error("Cannot start a worker process", error);
  }
  if (pid == 0) run_worker(ends[1], ends[0], controller, worker_main);
  ::close(ends[1]);
  controller_ends().push_back(ends[0]);
  return WorkerProcess(pid, ends[0]);
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      connection_(std::exchange(other.connection_, -1)),
      end_(std::move(other.end_)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    WorkerProcess previous(std::move(*this));  // Ends the worker this handle held, if any.
    pid_ = std::exchange(other.pid_, -1);
    connection_ = std::exchange(other.connection_, -1);
    end_ = std::move(other.end_);
  }
  return *this;
}

WorkerProcess::~WorkerProcess() {
  disconnect();
  if (pid_ > 0 && !end_) {
    kill();
    wait();
  }
}

bool WorkerProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

std::optional<std::size_t> WorkerProcess::receive(std::span<char> buffer) {
  const ssize_t count = ::recv(connection_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (count >= 0) return static_cast<std::size_t>(count);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
  return 0;  // A reset or any other error: the worker is gone as far as we can tell.
}

std::vector<std::size_t> WorkerProcess::wait_readable(std::span<WorkerProcess* const> workers) {
  std::vector<pollfd> polled;
  polled.reserve(workers.size());
  for (const WorkerProcess* worker : workers) {
    if (worker->connection_ < 0) throw RuntimeError("Waiting on a disconnected worker process");
    polled.push_back({worker->connection_, POLLIN, 0});
  }
  while (::poll(polled.data(), polled.size(), -1) < 0) {
    if (errno != EINTR) throw_os_error("Cannot wait for worker processes", errno);
  }
  std::vector<std::size_t> readable;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].revents != 0) readable.push_back(i);
  }
  return readable;
}

void WorkerProcess::disconnect() noexcept {
  if (connection_ < 0) return;
  forget_controller_end(connection_);
  ::close(connection_);
  connection_ = -1;
}

void WorkerProcess::terminate() noexcept {
  if (pid_ > 0 && !end_) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void WorkerProcess::kill() noexcept {
  if (pid_ > 0 && !end_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

std::optional<std::string> WorkerProcess::wait_until(Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(100);
  while (!end_) {
    int status = 0;
    const pid_t reaped = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (reaped == pid_) {
      end_ = ended(status);
    } else if (reaped < 0 && errno != EINTR) {
      end_ = "not a child process";  // Reaped elsewhere; nothing is left to wait for.
    } else if (Clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(10'000));
    }
  }
  return end_;
}

std::string WorkerProcess::ended(int status) const {
  // A worker removes its temporary files itself unless it was killed outright; only now that it
  // is reaped can nothing of its own be racing with the removal.
  remove_temporary_files_of(pid_);
  return describe_end(status);
}

std::string WorkerProcess::wait() {
  while (!end_) {
    int status = 0;
    const pid_t reaped = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (reaped == pid_) {
      end_ = ended(status);
    } else if (reaped < 0 && errno != EINTR) {
      end_ = "not a child process";
    }
  }
  return *end_;
}

}  // namespace quarl
