#include "quarl/task_runner/worker_pool.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/overloaded.hpp"

namespace quarl::detail {
namespace {

using Clock = WorkerProcess::Clock;

// Exit status of a worker that received something other than a task it can run.
constexpr int kProtocolErrorStatus = 2;

using TaskJob = std::function<std::string(const RunMessage&, ControllerLink&)>;

// A worker's side of the connection while it serves tasks: the messages from the controller in
// the order they came, and the link through which a running task asks the controller. Tasks
// sent ahead while a task waits for an answer are kept for later.
class WorkerLink final : public ControllerLink {
 public:
  WorkerLink(WorkerConnection& connection, FrameReader& reader)
      : connection_(connection), reader_(reader) {}

  /// The next message already received, or nullopt until more bytes arrive.
  std::optional<WireMessage> next() {
    if (!pending_.empty()) {
      WireMessage message = std::move(pending_.front());
      pending_.pop_front();
      return message;
    }
    return reader_.next();
  }

  void running(std::uint64_t index) noexcept { running_ = index; }

  std::string ask(std::string_view question) override {
    connection_.send(encode_frame(QuestionMessage{running_, std::string(question)}));
    std::array<char, 4096> buffer{};
    for (;;) {
      while (auto message = reader_.next()) {
        if (auto* answer = std::get_if<AnswerMessage>(&*message)) return std::move(answer->answer);
        if (!std::holds_alternative<RunMessage>(*message)) {
          throw RuntimeError("The controller sent something other than an answer");
        }
        pending_.push_back(std::move(*message));
      }
      const std::size_t count = connection_.receive(buffer);
      if (count == 0) throw RuntimeError("The controller closed the connection before it answered");
      reader_.feed({buffer.data(), count});
    }
  }

 private:
  WorkerConnection& connection_;
  FrameReader& reader_;
  std::deque<WireMessage> pending_;
  std::uint64_t running_ = 0;
};

// The frame answering one RUN: the task's encoded result, or its failure's kind and message.
std::string run_task(const RunMessage& run, const TaskJob& job, ControllerLink& link,
                     const std::optional<FailureMessage>& start_failure) {
  if (start_failure) {
    FailureMessage failure = *start_failure;
    failure.index = run.index;
    return encode_frame(failure);
  }
  try {
    return encode_frame(ResultMessage{run.index, job(run, link)});
  } catch (const std::exception& error) {
    return encode_frame(FailureMessage{run.index, failure_kind(error), failure_message(error)});
  }
}

[[noreturn]] void reject(const std::string& problem) {
  throw ValueError("Malformed worker message: " + problem);
}

}  // namespace

int serve_tasks(WorkerConnection& connection, const std::function<void()>& worker_start,
                const TaskJob& job, std::optional<std::size_t> task_count, FrameReader reader) {
  std::optional<FailureMessage> start_failure;
  try {
    if (worker_start) worker_start();
  } catch (const std::exception& error) {
    // Every task this worker is given fails with this, so each file reports why.
    start_failure = FailureMessage{0, failure_kind(error),
                                   "Worker process start-up failed: " + failure_message(error)};
  }
  connection.send(encode_frame(HelloMessage{}));

  WorkerLink link(connection, reader);
  std::array<char, 4096> buffer{};
  for (;;) {
    while (auto message = link.next()) {
      const auto* run = std::get_if<RunMessage>(&*message);
      if (!run || (task_count && run->index >= *task_count)) return kProtocolErrorStatus;
      link.running(run->index);
      connection.send(run_task(*run, job, link, start_failure));
    }
    const std::size_t count = connection.receive(buffer);
    if (count == 0) return 0;
    reader.feed({buffer.data(), count});
  }
}

int serve_new_copy(WorkerConnection& connection,
                   const std::function<void(const std::function<void()>&)>& wrap_start) {
  // The start message comes first; tasks may follow it at once, and stay in the reader.
  FrameReader reader;
  std::array<char, 4096> buffer{};
  std::optional<WireMessage> first;
  while (!first) {
    const std::size_t count = connection.receive(buffer);
    if (count == 0) return 0;
    reader.feed({buffer.data(), count});
    first = reader.next();
  }
  const auto* start = std::get_if<StartMessage>(&*first);
  if (!start) return kProtocolErrorStatus;

  WorkerTaskRoutine routine;
  const auto worker_start = [&] {
    wrap_start([&] {
      const WorkerProgram* program = find_worker_program(start->program);
      if (program == nullptr) {
        throw RuntimeError("No worker program is registered as " + start->program);
      }
      routine = (*program)(start->setup);
    });
  };
  return serve_tasks(
      connection, worker_start,
      [&](const RunMessage& run, ControllerLink& link) { return routine(run.task, link); },
      std::nullopt, std::move(reader));
}

WorkerPool::WorkerPool(std::size_t task_count, int worker_count, std::function<void()> worker_start,
                       Job job, QuestionAnswerer answerer)
    : task_count_(task_count),
      worker_start_(std::move(worker_start)),
      job_(std::move(job)),
      answerer_(std::move(answerer)) {
  start_workers(worker_count);
}

WorkerPool::WorkerPool(std::size_t task_count, int worker_count, NewCopies new_copies,
                       QuestionAnswerer answerer)
    : task_count_(task_count), answerer_(std::move(answerer)), new_copies_(std::move(new_copies)) {
  start_workers(worker_count);
}

void WorkerPool::start_workers(int worker_count) {
  // A worker without a task would only cost a process.
  const std::size_t count =
      std::min(task_count_, static_cast<std::size_t>(std::max(worker_count, 0)));
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!start_another_worker()) break;
  }
}

WorkerPool::~WorkerPool() {
  shut_down();
}

std::optional<WorkerCompletion> WorkerPool::next() {
  while (ready_.empty() && finished_ < task_count_) collect();
  if (finished_ == task_count_) shut_down();
  if (ready_.empty()) return std::nullopt;
  WorkerCompletion completion = std::move(ready_.front());
  ready_.pop_front();
  return completion;
}

void WorkerPool::start_worker() {
  if (new_copies_) {
    WorkerProcess process = WorkerProcess::start_copy();
    // Sent before any task; a copy that cannot be reached reports its end like any other.
    process.send(encode_frame(StartMessage{new_copies_->call.program, new_copies_->call.setup}));
    workers_.push_back(Worker{std::move(process), {}, false, {}});
  } else {
    auto worker_main = [this](WorkerConnection& connection) {
      return serve_tasks(
          connection, worker_start_,
          [this](const RunMessage& run, ControllerLink& link) {
            return job_(static_cast<std::size_t>(run.index), link);
          },
          task_count_, FrameReader{});
    };
    workers_.push_back(Worker{WorkerProcess::start(worker_main), {}, false, {}});
  }
  assign_tasks(workers_.back());
}

void WorkerPool::assign_tasks(Worker& worker) {
  for (;;) {
    const std::size_t held = unassigned() > kTailTasksPerWorker * workers_.size() ? 2 : 1;
    if (worker.tasks.size() >= held || unassigned() == 0) return;
    std::size_t index;
    if (returned_.empty()) {
      index = next_task_++;
    } else {
      index = returned_.front();
      returned_.pop_front();
    }
    worker.tasks.push_back(index);
    // A worker that cannot be reached has ended; its closed connection reports that next, and
    // its tasks are dealt with then.
    worker.process.send(
        encode_frame(RunMessage{index, new_copies_ ? new_copies_->task(index) : std::string()}));
  }
}

void WorkerPool::collect() {
  if (workers_.empty()) throw RuntimeError("No worker process is left to run the remaining tasks");
  std::vector<WorkerProcess*> processes;
  processes.reserve(workers_.size());
  for (Worker& worker : workers_) processes.push_back(&worker.process);
  const std::vector<std::size_t> readable = WorkerProcess::wait_readable(processes);

  std::vector<std::pair<std::size_t, std::string>> dead;
  for (std::size_t position : readable) {
    if (auto cause = read_from(workers_[position])) dead.emplace_back(position, std::move(*cause));
  }
  // Last position first, so the positions still to bury stay valid.
  for (auto it = dead.rbegin(); it != dead.rend(); ++it) bury(it->first, it->second);
  // Replacements only once every dead worker is buried, so no task goes to one of them.
  for (std::size_t replaced = 0; replaced < dead.size() && unassigned() > 0; ++replaced) {
    start_another_worker();
  }
  // Tasks the dead held and never started also go to the workers there are.
  if (!dead.empty()) {
    for (Worker& worker : workers_) assign_tasks(worker);
  }
}

std::optional<std::string> WorkerPool::read_from(Worker& worker) {
  std::array<char, 64 * 1024> buffer;
  const std::optional<std::size_t> count = worker.process.receive(buffer);
  if (!count) return std::nullopt;
  if (*count == 0) {
    // A worker closes its connection only by ending; give it a moment to be reaped.
    std::optional<std::string> end = worker.process.wait_until(Clock::now() + kTerminationGrace);
    if (!end) {
      worker.process.kill();
      end = worker.process.wait();
    }
    return end;
  }
  worker.reader.feed({buffer.data(), *count});
  try {
    while (auto message = worker.reader.next()) handle(worker, std::move(*message));
  } catch (const ValueError& error) {
    // Nothing more it says can be trusted.
    worker.process.kill();
    worker.process.wait();
    return "garbled message: " + std::string(error.what());
  }
  return std::nullopt;
}

void WorkerPool::handle(Worker& worker, WireMessage message) {
  const bool is_hello = std::holds_alternative<HelloMessage>(message);
  if (worker.greeted == is_hello) reject(is_hello ? "a second hello" : "a reply before the hello");
  const auto check_reply = [&](std::uint64_t index) {
    if (worker.tasks.empty() || worker.tasks.front() != index) {
      reject("a reply for task " + std::to_string(index) + ", which the worker was not running");
    }
  };
  std::visit(Overloaded{
                 [&](HelloMessage&) { worker.greeted = true; },
                 [&](RunMessage&) { reject("a run request from a worker"); },
                 [&](StartMessage&) { reject("a start request from a worker"); },
                 [&](AnswerMessage&) { reject("an answer from a worker"); },
                 [&](QuestionMessage& question) {
                   check_reply(question.index);
                   if (!answerer_) reject("a question, which nothing in this run answers");
                   const std::string answer =
                       answerer_(static_cast<std::size_t>(question.index), question.question);
                   worker.process.send(encode_frame(AnswerMessage{answer}));
                 },
                 [&](ResultMessage& result) {
                   check_reply(result.index);
                   finish(worker, std::move(result.payload), nullptr);
                 },
                 [&](FailureMessage& failure) {
                   check_reply(failure.index);
                   finish(worker, {},
                          std::make_exception_ptr(RemoteError(failure.kind, failure.message)));
                 },
             },
             message);
}

void WorkerPool::finish(Worker& worker, std::string payload, std::exception_ptr failure) {
  ready_.push_back({worker.tasks.front(), std::move(payload), std::move(failure)});
  ++finished_;
  worker.tasks.pop_front();
  assign_tasks(worker);
}

void WorkerPool::bury(std::size_t position, const std::string& cause) {
  Worker& worker = workers_[position];
  if (!worker.tasks.empty()) {
    // Every answer the worker sent was read before its end was seen, so the first task is the
    // one it died running; those after it never started and go to the other workers.
    ready_.push_back(
        {worker.tasks.front(),
         {},
         std::make_exception_ptr(RuntimeError("worker process died (" + cause + ")"))});
    ++finished_;
    returned_.insert(returned_.begin(), std::next(worker.tasks.begin()), worker.tasks.end());
  }
  workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(position));
}

bool WorkerPool::start_another_worker() {
  try {
    start_worker();
    return true;
  } catch (const OSError&) {
    // With the process limit reached, the workers there are can still finish the run.
    if (workers_.empty()) throw;
    return false;
  }
}

void WorkerPool::shut_down() noexcept {
  for (Worker& worker : workers_) {
    worker.process.disconnect();
    worker.process.terminate();
  }
  const Clock::time_point deadline = Clock::now() + kTerminationGrace;
  for (Worker& worker : workers_) {
    if (!worker.process.wait_until(deadline)) {
      worker.process.kill();
      worker.process.wait();
    }
  }
  workers_.clear();
}

}  // namespace quarl::detail
