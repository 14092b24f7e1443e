// Worker processes of the parallel runner: starting one, talking to it, ending it. Everything that
// creates, signals or reaps processes lives behind these two classes, with one implementation per
// platform. A worker is either a forked copy of the controlling process (POSIX only), which holds
// everything the controller held, or a new copy of the executable, which recognises itself in
// its start-up hook and learns what to run over its connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarl {

/// The worker's end of its connection to the controlling process: a byte stream each way, over
/// one handle (a socket) or two (a pipe each way). Raises OSError when the controller cannot be
/// reached.
class WorkerConnection {
 public:
  explicit WorkerConnection(std::intptr_t handle) : in_(handle), out_(handle) {}
  WorkerConnection(std::intptr_t in, std::intptr_t out) : in_(in), out_(out) {}
  /// Waits for bytes from the controller; 0 once the controller has closed the connection.
  std::size_t receive(std::span<char> buffer);
  void send(std::string_view bytes);

 private:
  std::intptr_t in_;
  std::intptr_t out_;
};

/// The argument, first after the program name, that marks a new copy of the executable started
/// as a worker. Never shown in any help.
inline constexpr std::string_view kWorkerMarker = "--quarl-worker-process";

/// The controller's handle on one running worker process. Owns the process: destroying a handle
/// whose worker has not been reaped kills and reaps it, so no worker outlives its pool.
class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;
  /// What a worker runs; its return value becomes the worker's exit status.
  using Main = std::function<int(WorkerConnection&)>;

  /// Starts a forked worker process that runs `worker_main` and then ends. The worker also ends
  /// when the controlling process does. Raises OSError when no process can be started, and
  /// RuntimeError where processes cannot be forked (Windows).
  static WorkerProcess start(const Main& worker_main);
  /// Starts a new copy of this executable as a worker: the marker and the handles of its
  /// connection on its command line, so that `run_if_started_as_worker` finds them. The worker
  /// also ends when the controlling process does. Raises OSError when it cannot be started.
  static WorkerProcess start_copy();
  /// Whether this system can fork workers at all.
  static bool can_fork() noexcept;

  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  ~WorkerProcess();

  std::int64_t pid() const noexcept { return pid_; }

  /// Sends all of `bytes`; false when the worker can no longer be reached.
  bool send(std::string_view bytes);
  /// Reads what has arrived without waiting: the byte count, 0 when the worker closed the
  /// connection (it ended), or nullopt when nothing is there yet.
  std::optional<std::size_t> receive(std::span<char> buffer);
  /// Waits until at least one of `workers` has bytes to read or has closed its connection, and
  /// returns their positions in `workers`.
  static std::vector<std::size_t> wait_readable(std::span<WorkerProcess* const> workers);

  /// Closes the controller's end of the connection.
  void disconnect() noexcept;
  /// Asks the worker to end (SIGTERM): it still removes its half-written files. On Windows, where
  /// nothing can be asked of a process, this does nothing: closing the connection ends it.
  void terminate() noexcept;
  /// Ends the worker at once (SIGKILL; TerminateProcess on Windows).
  void kill() noexcept;
  /// Reaps the worker if it ends before `deadline`: how it ended ("exit status 0", "signal 9"),
  /// or nullopt while it still runs.
  std::optional<std::string> wait_until(Clock::time_point deadline);
  /// Reaps the worker, however long that takes, and tells how it ended.
  std::string wait();

 private:
  WorkerProcess(std::int64_t pid, std::intptr_t process, std::intptr_t to_worker,
                std::intptr_t from_worker)
      : pid_(pid), process_(process), to_worker_(to_worker), from_worker_(from_worker) {}
  /// How a reaped worker ended, after removing what it left behind.
  std::string ended(int status) const;

  std::int64_t pid_ = -1;
  /// The platform's handle of the process where it has one beside the pid, else -1.
  std::intptr_t process_ = -1;
  /// The controller's ends of the connection: the same socket on POSIX, two pipes on Windows.
  std::intptr_t to_worker_ = -1;
  std::intptr_t from_worker_ = -1;
  std::optional<std::string> end_;
};

/// The start-up hook's check: when this process is a new copy started by `start_copy`, runs
/// `worker_main` over its connection and ends the process with the returned status; otherwise
/// returns and the process goes on as itself. Raises RuntimeError for a marker with malformed
/// handles.
void run_if_started_as_worker(const WorkerProcess::Main& worker_main);

/// Makes this process ignore the interrupt from the terminal (SIGINT; Ctrl+C on a Windows
/// console), which the controlling process alone answers.
void ignore_interrupts() noexcept;

}  // namespace quarl
