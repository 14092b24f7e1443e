// What a worker handle does the same way on every system: moving it.
#include "quarl/task_runner/worker_process.hpp"

#include <utility>

namespace quarl {

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::exchange(other.process_, -1)),
      to_worker_(std::exchange(other.to_worker_, -1)),
      from_worker_(std::exchange(other.from_worker_, -1)),
      end_(std::move(other.end_)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    WorkerProcess previous(std::move(*this));  // Ends the worker this handle held, if any.
    pid_ = std::exchange(other.pid_, -1);
    process_ = std::exchange(other.process_, -1);
    to_worker_ = std::exchange(other.to_worker_, -1);
    from_worker_ = std::exchange(other.from_worker_, -1);
    end_ = std::move(other.end_);
  }
  return *this;
}

}  // namespace quarl
