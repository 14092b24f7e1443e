#include "quarl/task_runner/task_runner.hpp"

#include <signal.h>

#include <algorithm>
#include <thread>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Process-wide by nature: it records that this process, not this object, is prepared.
bool parallel_runner_initialized = false;
int startup_hook_runs = 0;

// Where a worker started as a new copy of the executable would recognise itself and run the
// worker loop instead of the command line. Forked workers need nothing here.
void run_worker_startup_hook() {
  ++startup_hook_runs;
}

}  // namespace

void TaskRunner::initialize(bool recursive) {
  if (!recursive) return;
  // The direct subclasses in order of definition; the sequential runner needs no preparation,
  // so of its line only the parallel runner has work to do.
  ParallelRunnerBase::initialize();
}

void ParallelRunnerBase::initialize(bool recursive) {
  TaskRunner::initialize(false);
  if (!parallel_runner_initialized) {
    run_worker_startup_hook();
    parallel_runner_initialized = true;
  }
  if (recursive) detail::DummyParallelRunner::initialize();
}

void ParallelRunnerBase::worker_initializer(const std::function<void()>& additional_initializer) {
  ::signal(SIGINT, SIG_IGN);
  if (additional_initializer) additional_initializer();
}

ParallelRunnerBase::ParallelRunnerBase(std::optional<int> max_workers,
                                       std::function<void()> initializer)
    : max_workers_(max_workers), initializer_(std::move(initializer)) {
  if (!parallel_runner_initialized) {
    throw RuntimeError("ParallelRunner.initialize() must be called early");
  }
  if (max_workers_ && *max_workers_ < 1) {
    throw ValueError("max_workers must be greater than 0, got " + std::to_string(*max_workers_));
  }
}

int ParallelRunnerBase::worker_count() const noexcept {
  if (max_workers_) return *max_workers_;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void detail::DummyParallelRunner::initialize(bool) {
  // No subclasses to reach; the flag is shared, so the hook does not run again.
  ParallelRunnerBase::initialize(false);
}

int detail::worker_startup_hook_runs() noexcept {
  return startup_hook_runs;
}

}  // namespace quarl
