#include "quarl/task_runner/task_runner.hpp"

#include <algorithm>
#include <thread>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Process-wide by nature: it records that this process, not this object, is prepared.
bool parallel_runner_initialized = false;
int startup_hook_runs = 0;
std::optional<detail::WorkerStart> chosen_worker_start;

}  // namespace

std::string DirectLink::ask(std::string_view question) {
  if (!answerer_) throw RuntimeError("Nothing in this run answers the questions of its tasks");
  return answerer_(task_index_, question);
}

void TaskRunner::initialize(bool recursive) {
  if (!recursive) return;
  // The direct subclasses in order of definition; the sequential runner needs no preparation,
  // so of its line only the parallel runner has work to do.
  ParallelRunnerBase::initialize();
}

void ParallelRunnerBase::initialize(bool recursive) {
  TaskRunner::initialize(false);
  if (!parallel_runner_initialized) {
    // A new copy of the executable started as a worker runs the worker loop here and ends;
    // any other process goes on to its command line.
    ++startup_hook_runs;
    run_if_started_as_worker([](WorkerConnection& connection) {
      return detail::serve_new_copy(
          connection, [](const std::function<void()>& start) { worker_initializer(start); });
    });
    parallel_runner_initialized = true;
  }
  if (recursive) detail::DummyParallelRunner::initialize();
}

void ParallelRunnerBase::worker_initializer(const std::function<void()>& additional_initializer) {
  ignore_interrupts();
  if (additional_initializer) additional_initializer();
}

ParallelRunnerBase::ParallelRunnerBase(std::optional<int> max_workers,
                                       std::function<void()> initializer,
                                       std::optional<WorkerProgramCall> program)
    : max_workers_(max_workers),
      initializer_(std::move(initializer)),
      program_(std::move(program)) {
  if (!parallel_runner_initialized) {
    throw RuntimeError("ParallelRunner.initialize() must be called early");
  }
  if (max_workers_ && *max_workers_ < 1) {
    throw ValueError("max_workers must be greater than 0, got " + std::to_string(*max_workers_));
  }
  if (max_workers_ && *max_workers_ > kMaxWorkers) {
    throw ValueError("max_workers must be at most " + std::to_string(kMaxWorkers) + ", got " +
                     std::to_string(*max_workers_));
  }
}

int ParallelRunnerBase::worker_count() const noexcept {
  if (max_workers_) return *max_workers_;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
}

void detail::DummyParallelRunner::initialize(bool) {
  // No subclasses to reach; the flag is shared, so the hook does not run again.
  ParallelRunnerBase::initialize(false);
}

int detail::worker_startup_hook_runs() noexcept {
  return startup_hook_runs;
}

detail::WorkerStart detail::worker_start() noexcept {
  if (!WorkerProcess::can_fork()) return WorkerStart::new_copy;
  return chosen_worker_start.value_or(WorkerStart::fork);
}

void detail::set_worker_start(std::optional<WorkerStart> start) {
  if (start == WorkerStart::fork && !WorkerProcess::can_fork()) {
    throw RuntimeError("Worker processes cannot be forked on this system");
  }
  chosen_worker_start = start;
}

void detail::require_worker_program(const std::optional<WorkerProgramCall>& program) {
  if (!program) {
    throw RuntimeError(
        "These tasks cannot run in a worker started as a new copy of the executable: the runner "
        "was given no worker program");
  }
}

}  // namespace quarl
