// Worker processes of the parallel runner: starting one, talking to it, ending it. Everything that
// creates, signals or reaps processes lives behind these two classes, so that a platform that
// starts workers differently (as new copies of the executable) replaces only their implementation.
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

/// The worker's end of its connection to the controlling process: a byte stream each way.
/// Raises OSError when the controller cannot be reached.
class WorkerConnection {
 public:
  explicit WorkerConnection(int handle) : handle_(handle) {}
  /// Waits for bytes from the controller; 0 once the controller has closed the connection.
  std::size_t receive(std::span<char> buffer);
  void send(std::string_view bytes);

 private:
  int handle_;
};

/// The controller's handle on one running worker process. Owns the process: destroying a handle
/// whose worker has not been reaped kills and reaps it, so no worker outlives its pool.
class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;
  /// What a worker runs; its return value becomes the worker's exit status.
  using Main = std::function<int(WorkerConnection&)>;

  /// Starts a worker process that runs `worker_main` and then ends. The worker also ends when the
  /// controlling process does. Raises OSError when no process can be started.
  static WorkerProcess start(const Main& worker_main);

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
  /// Asks the worker to end (SIGTERM): it still removes its half-written files.
  void terminate() noexcept;
  /// Ends the worker at once (SIGKILL).
  void kill() noexcept;
  /// Reaps the worker if it ends before `deadline`: how it ended ("exit status 0", "signal 9"),
  /// or nullopt while it still runs.
  std::optional<std::string> wait_until(Clock::time_point deadline);
  /// Reaps the worker, however long that takes, and tells how it ended.
  std::string wait();

 private:
  WorkerProcess(std::int64_t pid, int connection) : pid_(pid), connection_(connection) {}
  /// How a reaped worker ended, after removing what it left behind.
  std::string ended(int status) const;

  std::int64_t pid_ = -1;
  int connection_ = -1;
  std::optional<std::string> end_;
};

}  // namespace quarl
