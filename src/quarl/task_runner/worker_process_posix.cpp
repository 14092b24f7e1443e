// POSIX worker processes, connected by a socket pair: forked copies of the controlling process,
// which already hold the tasks, the pipeline and its output objects, so that nothing but task
// indices and results travels; or new copies of the executable (/proc/self/exe), which are sent
// what they run.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// Where a new copy finds its end of the connection and the temporary-file registry.
constexpr int kCopyConnection = 3;
constexpr int kCopyRegistry = 4;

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

// The kernel ends the worker with the controller, however the controller ends; the check covers
// a controller that ended before the request was made.
void end_with_controller(pid_t controller) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != controller) ::_exit(kOrphanedStatus);
}

[[noreturn]] void serve(int own_end, const WorkerProcess::Main& worker_main) {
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

[[noreturn]] void run_worker(int own_end, int controller_end, pid_t controller,
                             const WorkerProcess::Main& worker_main) {
  end_with_controller(controller);
  ::close(controller_end);
  for (int handle : controller_ends()) ::close(handle);
  controller_ends().clear();
  serve(own_end, worker_main);
}

std::optional<long long> parse_number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// This process's arguments, as the kernel holds them: the hook runs before main has looked at
// its own.
std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments;
  std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (file == nullptr) return arguments;
  std::string current;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\0') {
      arguments.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(c));
    }
  }
  std::fclose(file);
  return arguments;
}

}  // namespace

std::size_t WorkerConnection::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::recv(static_cast<int>(in_), buffer.data(), buffer.size(), 0);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == ECONNRESET) return 0;
    if (errno != EINTR) throw_os_error("Cannot read from the controlling process", errno);
  }
}

void WorkerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(static_cast<int>(out_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
  return WorkerProcess(pid, -1, ends[0], ends[0]);
}

WorkerProcess WorkerProcess::start_copy() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw_os_error("Cannot connect to a new worker process", errno);
  }
  // Copies above the fixed numbers, so that moving one onto its number never overwrites the
  // other (the registry may well be descriptor 3 itself).
  const int registry = ::fcntl(static_cast<int>(temporary_file_registry_handle()), F_DUPFD_CLOEXEC,
                               kCopyRegistry + 1);
  const int connection_end = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kCopyRegistry + 1);
  ::close(ends[1]);
  if (registry < 0 || connection_end < 0) {
    const int error = errno;
    for (int handle : {registry, connection_end, ends[0]}) {
      if (handle >= 0) ::close(handle);
    }
    throw_os_error("Cannot connect to a new worker process", error);
  }
  std::string executable = "/proc/self/exe";
  std::string marker(kWorkerMarker);
  std::string controller = std::to_string(::getpid());
  std::string in = std::to_string(kCopyConnection);
  std::string out = in;
  std::string registry_handle = std::to_string(kCopyRegistry);
  char* arguments[] = {
      executable.data(),      marker.data(), controller.data(), in.data(), out.data(),
      registry_handle.data(), nullptr};

  // dup2 onto fixed numbers clears close-on-exec there, so the copy holds exactly these two.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, connection_end, kCopyConnection);
  posix_spawn_file_actions_adddup2(&actions, registry, kCopyRegistry);
  std::fflush(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(connection_end);
  ::close(registry);
  if (error != 0) {
    ::close(ends[0]);
    throw_os_error("Cannot start a worker process", error);
  }
  controller_ends().push_back(ends[0]);
  return WorkerProcess(pid, -1, ends[0], ends[0]);
}

void ignore_interrupts() noexcept {
  ::signal(SIGINT, SIG_IGN);
}

bool WorkerProcess::can_fork() noexcept {
  return true;
}

void run_if_started_as_worker(const WorkerProcess::Main& worker_main) {
  const std::vector<std::string> arguments = own_arguments();
  if (arguments.size() < 2 || arguments[1] != kWorkerMarker) return;
  const auto number = [&](std::size_t position) -> long long {
    const auto value =
        position < arguments.size() ? parse_number(arguments[position]) : std::nullopt;
    if (!value) throw RuntimeError("Malformed worker start: " + arguments[1] + " needs numbers");
    return *value;
  };
  const auto controller = static_cast<pid_t>(number(2));
  const int in = static_cast<int>(number(3));
  const int out = static_cast<int>(number(4));
  const int registry = static_cast<int>(number(5));
  end_with_controller(controller);
  ::fcntl(in, F_SETFD, FD_CLOEXEC);
  adopt_temporary_file_registry(registry);
  if (in != out) throw RuntimeError("Malformed worker start: one socket expected");
  serve(in, worker_main);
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
    const ssize_t count =
        ::send(static_cast<int>(to_worker_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

std::optional<std::size_t> WorkerProcess::receive(std::span<char> buffer) {
  const ssize_t count =
      ::recv(static_cast<int>(from_worker_), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (count >= 0) return static_cast<std::size_t>(count);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
  return 0;  // A reset or any other error: the worker is gone as far as we can tell.
}

std::vector<std::size_t> WorkerProcess::wait_readable(std::span<WorkerProcess* const> workers) {
  std::vector<pollfd> polled;
  polled.reserve(workers.size());
  for (const WorkerProcess* worker : workers) {
    if (worker->from_worker_ < 0) throw RuntimeError("Waiting on a disconnected worker process");
    polled.push_back({static_cast<int>(worker->from_worker_), POLLIN, 0});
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
  if (to_worker_ < 0) return;
  forget_controller_end(static_cast<int>(to_worker_));
  ::close(static_cast<int>(to_worker_));
  to_worker_ = from_worker_ = -1;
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
#endif
