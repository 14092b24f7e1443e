// Task runners: run units of work one after another in this process, or in a pool of worker
// processes, and hand back each task with its result or with the failure it raised.
//
// A task is any object callable as `R operator()() const` (R not void). For ParallelRunner, R
// crosses back from the worker through two functions found by argument-dependent lookup:
//   std::string to_wire(const R&);
//   R from_wire(std::string_view bytes, std::type_identity<R>);
// and a failure crosses back as its kind and message only (RemoteError). Where workers start as
// new copies of the executable (always on Windows), the task travels too, as `to_wire(task)`,
// to the worker program the runner names (see worker_program.hpp).
#pragma once

#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/task_runner/controller_link.hpp"
#include "quarl/task_runner/worker_limit.hpp"
#include "quarl/task_runner/worker_pool.hpp"
#include "quarl/task_runner/worker_program.hpp"

namespace quarl {

/// What a task returns.
template <class TaskT>
using TaskResult =
    decltype(call_task(std::declval<const TaskT&>(), std::declval<ControllerLink&>()));

/// A result type that can travel back from a worker process.
namespace detail {

/// How pools start their workers: forked copies of this process (POSIX), or new copies of the
/// executable that are sent their work (the only way on Windows).
enum class WorkerStart { fork, new_copy };

/// The way pools start workers in this process: forked where the system can fork, unless chosen
/// otherwise.
WorkerStart worker_start() noexcept;
/// Chooses how pools start workers from now on (absent: the system's default), so that both ways
/// can be exercised on POSIX. Raises RuntimeError for forking where the system cannot fork.
void set_worker_start(std::optional<WorkerStart> start);
/// Raises RuntimeError when a run that needs new copies was given no worker program.
void require_worker_program(const std::optional<WorkerProgramCall>& program);

}  // namespace detail

template <class R>
concept WireTransferable = requires(const R& result, std::string_view bytes) {
  { to_wire(result) } -> std::convertible_to<std::string>;
  { from_wire(bytes, std::type_identity<R>{}) } -> std::same_as<R>;
};

/// One task with its result or, exactly when the task raised one, its failure.
/// `task` points into the span that was given to the runner.
template <class TaskT>
struct TaskPair {
  const TaskT* task = nullptr;
  std::optional<TaskResult<TaskT>> result;
  std::exception_ptr failure;
};

/// The lazy sequence of pairs that calling a runner returns, one pair per task. Destroying it
/// before its end stops the run; a worker pool is shut down with it.
template <class TaskT>
class TaskPairs {
 public:
  virtual ~TaskPairs() = default;
  /// The next pair, running tasks as needed; nullopt after the last one.
  virtual std::optional<TaskPair<TaskT>> next() = 0;
};

/// Root of the runner classes; holds the once-per-process preparation of all of them.
/// Call `TaskRunner::initialize()` first thing in the process, before the command line is parsed.
class TaskRunner {
 public:
  /// With `recursive`, prepares every runner class (SequentialRunner, then ParallelRunner and
  /// its subclasses). Safe to call more than once.
  static void initialize(bool recursive = true);

 protected:
  TaskRunner() = default;
  ~TaskRunner() = default;
};

/// A runner of tasks of one type, so that the driver can choose the runner at run time.
/// Calling it starts nothing: tasks run as the returned pairs are asked for.
template <class TaskT>
class TaskRunnerFor {
 public:
  virtual ~TaskRunnerFor() = default;
  /// The tasks must outlive the returned pairs.
  virtual std::unique_ptr<TaskPairs<TaskT>> operator()(std::span<const TaskT> tasks) const = 0;
};

/// Runs each task in the calling process, in order, only when the next pair is asked for.
/// Failures keep everything they carry (nested causes) for the full report.
template <class TaskT>
class SequentialRunner final : public TaskRunner, public TaskRunnerFor<TaskT> {
  static_assert(!std::is_void_v<TaskResult<TaskT>>, "a task must return its result");

 public:
  /// `answerer`: answers the questions tasks ask through their ControllerLink.
  explicit SequentialRunner(QuestionAnswerer answerer = {}) : answerer_(std::move(answerer)) {}

  std::unique_ptr<TaskPairs<TaskT>> operator()(std::span<const TaskT> tasks) const override {
    return std::make_unique<Pairs>(tasks, answerer_);
  }

  /// Runs one task: its result, or its failure when it raised a std::exception. Anything else
  /// thrown is not an ordinary failure and passes through.
  static TaskPair<TaskT> process(const TaskT& task, ControllerLink& link) {
    try {
      return {&task, call_task(task, link), nullptr};
    } catch (const std::exception&) {
      return {&task, std::nullopt, std::current_exception()};
    }
  }

 private:
  class Pairs final : public TaskPairs<TaskT> {
   public:
    Pairs(std::span<const TaskT> tasks, const QuestionAnswerer& answerer)
        : tasks_(tasks), answerer_(answerer) {}
    std::optional<TaskPair<TaskT>> next() override {
      if (position_ == tasks_.size()) return std::nullopt;
      DirectLink link(answerer_, position_);
      return process(tasks_[position_++], link);
    }

   private:
    std::span<const TaskT> tasks_;
    const QuestionAnswerer& answerer_;
    std::size_t position_ = 0;
  };

  QuestionAnswerer answerer_;
};

/// The part of ParallelRunner that does not depend on the task type: its settings, the
/// process-wide flag of its preparation, and what each worker runs when it starts.
class ParallelRunnerBase : public TaskRunner {
 public:
  /// Runs the start-up hook for worker processes once per process and sets the flag; with
  /// `recursive`, goes on to the subclasses.
  static void initialize(bool recursive = true);

  /// The most workers a pool starts: `max_workers`, or one per logical processor up to
  /// kMaxWorkers. A pool never starts more workers than it has tasks.
  int worker_count() const noexcept;
  const std::optional<int>& max_workers() const noexcept { return max_workers_; }
  const std::function<void()>& initializer() const noexcept { return initializer_; }
  const std::optional<WorkerProgramCall>& program() const noexcept { return program_; }

 protected:
  /// Raises RuntimeError when `initialize` has not run in this process, ValueError when
  /// `max_workers` is not 1 to kMaxWorkers.
  ParallelRunnerBase(std::optional<int> max_workers, std::function<void()> initializer,
                     std::optional<WorkerProgramCall> program = {});
  ~ParallelRunnerBase() = default;

  /// Run by every worker once, first: ignores SIGINT (the controller alone answers an
  /// interrupt), then runs `additional_initializer` when given.
  static void worker_initializer(const std::function<void()>& additional_initializer);

 private:
  std::optional<int> max_workers_;
  std::function<void()> initializer_;
  std::optional<WorkerProgramCall> program_;
};

/// A task that can be sent by value to a worker started as a new copy of the executable.
template <class TaskT>
concept WireSendableTask = requires(const TaskT& task) {
  { to_wire(task) } -> std::convertible_to<std::string>;
};

/// Runs the tasks in a pool of worker processes and hands back the pairs as the tasks finish.
/// The pool starts when the first pair is asked for and ends with the last pair, or when the
/// pairs are destroyed. A worker that dies fails its task and is replaced.
///
/// Forked workers hold the tasks already and run them by index, with `initializer`. Workers that
/// start as new copies of the executable hold nothing: they run the registered worker `program`
/// (which does what `initializer` does, from its setup) and are sent each task by value, so then
/// the tasks must be WireSendableTask and `program` must be given.
template <class TaskT>
class ParallelRunner final : public ParallelRunnerBase, public TaskRunnerFor<TaskT> {
  using Result = TaskResult<TaskT>;
  static_assert(WireTransferable<Result>,
                "the result type needs to_wire and from_wire to return from a worker");

 public:
  /// `max_workers`: workers in the pool (absent: one per logical processor). `initializer`:
  /// run once in every worker when it starts. `answerer`: answers, in this process, the
  /// questions tasks ask through their ControllerLink while they run in a worker.
  explicit ParallelRunner(std::optional<int> max_workers = {},
                          std::function<void()> initializer = {},
                          std::optional<WorkerProgramCall> program = {},
                          QuestionAnswerer answerer = {})
      : ParallelRunnerBase(max_workers, std::move(initializer), std::move(program)),
        answerer_(std::move(answerer)) {}

  std::unique_ptr<TaskPairs<TaskT>> operator()(std::span<const TaskT> tasks) const override {
    return std::make_unique<Pairs>(*this, tasks);
  }

 private:
  class Pairs final : public TaskPairs<TaskT> {
   public:
    Pairs(const ParallelRunner& runner, std::span<const TaskT> tasks)
        : tasks_(tasks),
          worker_count_(runner.worker_count()),
          initializer_(runner.initializer()),
          program_(runner.program()),
          answerer_(runner.answerer_) {}

    std::optional<TaskPair<TaskT>> next() override {
      if (!pool_) pool_ = start_pool();
      std::optional<detail::WorkerCompletion> completion = pool_->next();
      if (!completion) return std::nullopt;
      TaskPair<TaskT> pair{&tasks_[completion->index], std::nullopt, completion->failure};
      if (!pair.failure) {
        try {
          pair.result.emplace(from_wire(completion->payload, std::type_identity<Result>{}));
        } catch (const std::exception&) {
          pair.failure = std::current_exception();
        }
      }
      return pair;
    }

   private:
    std::unique_ptr<detail::WorkerPool> start_pool() const {
      if (detail::worker_start() == detail::WorkerStart::new_copy) return start_new_copies();
      // A worker starts from this process's state, so it holds the tasks already and only
      // their indices travel.
      auto job = [tasks = tasks_](std::size_t index, ControllerLink& link) -> std::string {
        TaskPair<TaskT> pair = SequentialRunner<TaskT>::process(tasks[index], link);
        if (pair.failure) std::rethrow_exception(pair.failure);
        return to_wire(*pair.result);
      };
      auto worker_start = [initializer = initializer_] { worker_initializer(initializer); };
      return std::make_unique<detail::WorkerPool>(
          tasks_.size(), worker_count_, std::move(worker_start), std::move(job), answerer_);
    }

    std::unique_ptr<detail::WorkerPool> start_new_copies() const {
      if (tasks_.empty()) {
        return std::make_unique<detail::WorkerPool>(0, worker_count_,
                                                    detail::WorkerPool::NewCopies{});
      }
      detail::require_worker_program(program_);
      if constexpr (WireSendableTask<TaskT>) {
        auto task = [tasks = tasks_](std::size_t index) -> std::string {
          return to_wire(tasks[index]);
        };
        return std::make_unique<detail::WorkerPool>(tasks_.size(), worker_count_,
                                                    detail::WorkerPool::NewCopies{*program_, task},
                                                    answerer_);
      } else {
        throw RuntimeError("These tasks cannot be sent to a worker process");
      }
    }

    std::span<const TaskT> tasks_;
    int worker_count_;
    std::function<void()> initializer_;
    std::optional<WorkerProgramCall> program_;
    QuestionAnswerer answerer_;
    std::unique_ptr<detail::WorkerPool> pool_;
  };

  QuestionAnswerer answerer_;
};

namespace detail {

/// A subclass of the parallel runner that adds nothing; it shows that preparing the runner
/// classes reaches subclasses without running the start-up hook again.
class DummyParallelRunner : public ParallelRunnerBase {
 public:
  static void initialize(bool recursive = true);
};

/// How often the start-up hook for worker processes has run in this process (0 or 1).
int worker_startup_hook_runs() noexcept;

}  // namespace detail

}  // namespace quarl
