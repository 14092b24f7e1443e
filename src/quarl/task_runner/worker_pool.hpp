// The controlling side of a parallel run, independent of the task type: a pool of worker
// processes that run tasks by index, one after another each, and report them as they finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarl/task_runner/controller_link.hpp"
#include "quarl/task_runner/wire.hpp"
#include "quarl/task_runner/worker_process.hpp"
#include "quarl/task_runner/worker_program.hpp"

namespace quarl::detail {

/// One finished task: its encoded result, or its failure when `failure` is set.
struct WorkerCompletion {
  std::size_t index = 0;
  std::string payload;
  std::exception_ptr failure;
};

/// Runs tasks 0..task_count-1 in worker processes and hands back their completions in the order
/// they finish. Workers start in the constructor, never more than there are tasks (and fewer when
/// the system refuses more processes)
/// and are ended when every task has finished or when the pool is destroyed, whichever is first.
/// Each worker is sent the task after the one it runs, so that it goes on without waiting for
/// this process to be scheduled; near the end of the run tasks go out one at a time, so that a
/// worker that finishes early takes the last ones.
class WorkerPool {
 public:
  /// Runs in a worker: the encoded result of the task with this index; the link asks the
  /// controller. Ordinary failures (std::exception) cross back as their kind and message.
  using Job = std::function<std::string(std::size_t index, ControllerLink& link)>;

  /// How long ended workers get to remove their half-written files before they are killed.
  static constexpr std::chrono::milliseconds kTerminationGrace{1000};

  /// Workers started as new copies of the executable: the program they run, with its setup, and
  /// each task by value.
  struct NewCopies {
    WorkerProgramCall call;
    std::function<std::string(std::size_t index)> task;
  };

  /// Forked workers: `worker_start` runs once in each worker before its first task; if it fails,
  /// every task that worker is given fails with that failure. An empty run starts no worker.
  /// `answerer` answers the questions tasks ask while they run (none: a task that asks fails).
  WorkerPool(std::size_t task_count, int worker_count, std::function<void()> worker_start, Job job,
             QuestionAnswerer answerer = {});
  /// Workers started as new copies of the executable; the program's start plays the part of
  /// `worker_start`.
  WorkerPool(std::size_t task_count, int worker_count, NewCopies new_copies,
             QuestionAnswerer answerer = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Waits for the next task to finish; nullopt once all have been handed back. A worker that
  /// dies fails the task it was running and is replaced while tasks remain.
  std::optional<WorkerCompletion> next();

 private:
  struct Worker {
    WorkerProcess process;
    FrameReader reader;
    bool greeted = false;
    /// Sent and not answered yet, in the order sent: the first one is running.
    std::deque<std::size_t> tasks;
  };

  /// Tasks not handed to any worker beyond which each worker gets a second one.
  static constexpr std::size_t kTailTasksPerWorker = 4;

  void start_worker();
  /// Starts a worker unless no process can be started; raises only when there is no worker.
  bool start_another_worker();
  std::size_t unassigned() const noexcept { return returned_.size() + (task_count_ - next_task_); }
  /// Sends the worker tasks until it holds as many as it should.
  void assign_tasks(Worker& worker);
  void collect();
  /// Reads and handles what the worker sent; how it ended when it must be buried.
  std::optional<std::string> read_from(Worker& worker);
  void handle(Worker& worker, WireMessage message);
  void finish(Worker& worker, std::string payload, std::exception_ptr failure);
  /// Removes a worker that ended (`cause` says how), failing its task and replacing it.
  void bury(std::size_t position, const std::string& cause);
  void shut_down() noexcept;

  void start_workers(int worker_count);

  std::size_t task_count_;
  std::function<void()> worker_start_;
  Job job_;
  QuestionAnswerer answerer_;
  std::optional<NewCopies> new_copies_;
  std::vector<Worker> workers_;
  std::size_t next_task_ = 0;
  /// Tasks that a worker held but never started when it ended, to be handed out first.
  std::deque<std::size_t> returned_;
  std::size_t finished_ = 0;
  std::deque<WorkerCompletion> ready_;
};

/// A worker's whole life once it runs: `worker_start`, a hello, then each task it is sent until
/// the controller closes the connection; its exit status. Forked workers know the number of tasks
/// (`task_count`) and run them by index; new copies run what `job` makes of the task's bytes.
/// `reader` may hold what arrived already.
int serve_tasks(WorkerConnection& connection, const std::function<void()>& worker_start,
                const std::function<std::string(const RunMessage&, ControllerLink&)>& job,
                std::optional<std::size_t> task_count, FrameReader reader);

/// The life of a new copy of the executable started as a worker: waits for the start message,
/// runs the named program's start through `wrap_start` (which ignores interrupts first), then
/// serves tasks.
int serve_new_copy(WorkerConnection& connection,
                   const std::function<void(const std::function<void()>&)>& wrap_start);

}  // namespace quarl::detail
