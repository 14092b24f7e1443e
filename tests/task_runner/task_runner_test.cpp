/*
 * Runs closures through the sequential and the parallel runner and checks the order, results and
 * failure reports of the pairs they hand back. Parallel tasks run in worker processes, so each
 * answer carries a pid, and memory a worker changes stays unchanged in the test process. Where
 * order matters, holds block chosen tasks until the test releases them, so the tests do not depend
 * on sleeps. A parallel runner can only be constructed after initialize(), which the fixture calls
 * for each suite and the last tests check in a fresh process. After every fixture test no child
 * process may remain.
 */
#include "quarl/task_runner/task_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/test_hold.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/task_runner/worker_process.hpp"
#include "quarl/task_runner/worker_program.hpp"
#include "support/hold.hpp"
#include "support/processes.hpp"
#include "task_runner/outcome.hpp"

namespace quarl {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

using testing_support::child_processes;
using testing_support::children_of;
using testing_support::Hold;
using testing_support::Outcome;
using testing_support::process_ended;

using Task = std::function<Outcome()>;

Task answering(std::int64_t value) {
  // The pid is read when the task runs, so it names the process that ran the task and not the one
  // that built the closure.
  return [=] { return Outcome{::getpid(), value}; };
}

// A task that waits on `hold` until the test lets it go (or ends it there), then answers.
Task held(const Hold& hold, std::int64_t value) {
  // Captures the channel and not the Hold, so copies of one task all wait on the same hold, as the
  // four copies in the interrupt test do.
  return [channel = hold.channel(), value] {
    hold_on_test_channel(channel);
    return Outcome{::getpid(), value};
  };
}

// Collects pairs in the order they are handed back until next() comes back empty. A failed task
// yields a pair too, so a complete run gives one pair per task. The pairs point at the caller's
// tasks, which must outlive the returned vector.
std::vector<TaskPair<Task>> drain(TaskPairs<Task>& pairs) {
  std::vector<TaskPair<Task>> drained;
  while (auto pair = pairs.next()) drained.push_back(std::move(*pair));
  return drained;
}

std::size_t index_of(const TaskPair<Task>& pair, const std::vector<Task>& tasks) {
  // Pointer subtraction is only defined inside one array, so `tasks` must be the very vector the
  // runner was given, not a copy.
  return static_cast<std::size_t>(pair.task - tasks.data());
}

std::string report(const TaskPair<Task>& pair) {
  return failure_report(pair.failure);
}

// ---------------------------------------------------------------------------------------------

TEST(SequentialRunner, RunsEachTaskInOrderOnlyWhenItsPairIsAsked) {
  std::vector<int> ran;
  std::vector<std::function<int()>> tasks;
  for (int i = 0; i < 3; ++i) {
    // Recording through a reference works here because the sequential runner stays in this
    // process; a worker would only change its own copy.
    tasks.push_back([&ran, i] {
      ran.push_back(i);
      return i * 10;
    });
  }
  const SequentialRunner<std::function<int()>> runner;
  // Calling through the base type also covers the virtual use of the runner.
  const TaskRunnerFor<std::function<int()>>& chosen = runner;
  auto pairs = chosen(tasks);
  // Calling the runner only prepares the pairs; the first task waits for the first next().
  EXPECT_THAT(ran, IsEmpty());
  for (int i = 0; i < 3; ++i) {
    auto pair = pairs->next();
    ASSERT_TRUE(pair);
    // The address is compared, so the pair must refer to the caller's own element and not to a
    // copy.
    EXPECT_EQ(pair->task, &tasks[i]);
    EXPECT_EQ(pair->result, i * 10);
    EXPECT_FALSE(pair->failure);
    // After the first next() exactly one task has run, after the second two; a runner working
    // ahead would already show more.
    EXPECT_EQ(ran.size(), static_cast<std::size_t>(i + 1)) << "ran ahead of the consumer";
  }
  EXPECT_FALSE(pairs->next());
}

TEST(SequentialRunner, FailureKeepsItsCauseChainAndLaterTasksStillRun) {
  std::vector<std::function<int()>> tasks = {
      [] { return 1; },
      []() -> int {
        try {
          throw EndOfDataError("Expected 16 bytes at pos 80, got 3");
        } catch (...) {
          std::throw_with_nested(ValueError("Parser error in 'a.vtf'"));
        }
      },
      [] { return 3; },
  };
  auto pairs = SequentialRunner<std::function<int()>>()(tasks);
  // Declarators in one declaration are initialized from left to right, so `first` belongs to task
  // 0.
  auto first = pairs->next(), second = pairs->next(), third = pairs->next();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->result, 1);
  EXPECT_FALSE(second->result);
  const std::string text = failure_report(second->failure);
  // In the same process the nested exception is still there, and the report prints the cause
  // before the error that wraps it.
  EXPECT_THAT(text, testing::HasSubstr("EndOfDataError: Expected 16 bytes at pos 80, got 3\n"));
  EXPECT_THAT(text, testing::EndsWith("ValueError: Parser error in 'a.vtf'\n"));
  EXPECT_EQ(third->result, 3);
}

TEST(SequentialRunner, SomethingThatIsNotAnOrdinaryFailurePassesThrough) {
  // An int does not derive from std::exception, so it is not turned into a failure but leaves
  // next() itself. In a worker the same throw ends the process with exit status 70.
  std::vector<std::function<int()>> tasks = {[]() -> int { throw 42; }};
  auto pairs = SequentialRunner<std::function<int()>>()(tasks);
  EXPECT_THROW(pairs->next(), int);
}

// ---------------------------------------------------------------------------------------------

class ParallelRunnerTest : public testing::Test {
 protected:
  // Must come before any ParallelRunner is constructed, or the constructor throws. It runs again
  // for the derived death suite, which is harmless because repeated calls do the preparation once.
  static void SetUpTestSuite() { TaskRunner::initialize(); }
  // Every test ends with every worker reaped: none left running, none left as a zombie.
  void TearDown() override { EXPECT_THAT(child_processes(), IsEmpty()); }
};

TEST_F(ParallelRunnerTest, HandsBackShortTasksFirst) {
  // Tasks 0 and 2 run until the test lets them go, 2 first; one worker each.
  Hold hold_of_0;
  // Both holds are declared before `running`, so on an early return the run and its workers are
  // torn down first, while the holds still exist.
  Hold hold_of_2;
  const std::vector<Task> tasks = {held(hold_of_0, 0), answering(1), held(hold_of_2, 2),
                                   answering(3)};
  // With only two workers the held tasks 0 and 2 could occupy both, and the second take() would
  // wait for task 3 forever.
  const ParallelRunner<Task> runner(4);
  const auto running = runner(tasks);
  std::vector<TaskPair<Task>> pairs;
  // A failed assertion in here leaves only the lambda, so the size check further down is what
  // stops the test before it indexes missing pairs.
  const auto take = [&] {
    auto pair = running->next();
    ASSERT_TRUE(pair);
    pairs.push_back(std::move(*pair));
  };
  take();
  take();
  hold_of_2.release();
  take();
  hold_of_0.release();
  take();
  EXPECT_FALSE(running->next());
  ASSERT_EQ(pairs.size(), 4u);
  // Tasks 1 and 3 run freely in different workers, so either may finish first.
  EXPECT_THAT((std::vector{index_of(pairs[0], tasks), index_of(pairs[1], tasks)}),
              UnorderedElementsAre(1u, 3u));
  EXPECT_EQ(index_of(pairs[2], tasks), 2u);
  EXPECT_EQ(index_of(pairs[3], tasks), 0u);
  for (const auto& pair : pairs) {
    ASSERT_TRUE(pair.result) << report(pair);
    EXPECT_EQ(pair.result->value, static_cast<std::int64_t>(index_of(pair, tasks)));
    EXPECT_NE(pair.result->pid, ::getpid()) << "ran in the controlling process";
  }
}

TEST_F(ParallelRunnerTest, FailuresCrossBackAsKindAndMessageAndOtherTasksRun) {
  const std::vector<Task> tasks = {
      []() -> Outcome {
        try {
          throw EndOfDataError("inner cause");
        } catch (...) {
          std::throw_with_nested(ValueError("Parser error in 'a.vtf'"));
        }
      },
      []() -> Outcome { throw NotImplementedError(""); },
      []() -> Outcome { throw std::out_of_range("index 9 of 4"); },
      answering(3),
  };
  // Two workers finish in no fixed order; keying by task index sorts the reports for the
  // comparison.
  std::map<std::size_t, std::string> reports;
  for (const auto& pair : drain(*ParallelRunner<Task>(2)(tasks))) {
    reports[index_of(pair, tasks)] = pair.failure ? report(pair) : "result";
  }
  // Only the outermost error crosses from a worker, so "inner cause" is absent, unlike in the
  // sequential run. An out_of_range arrives as ValueError, and an empty message leaves just the
  // kind.
  EXPECT_THAT(reports, ElementsAre(testing::Pair(0, "ValueError: Parser error in 'a.vtf'\n"),
                                   testing::Pair(1, "NotImplementedError\n"),
                                   testing::Pair(2, "ValueError: index 9 of 4\n"),
                                   testing::Pair(3, "result")));
}

// Set to 7 by the initializer inside each worker; the copy in this process must stay 0.
int initializer_mark = 0;

TEST_F(ParallelRunnerTest, EveryWorkerIgnoresInterruptsAndRunsTheInitializerFirst) {
  const Task probe = [] {
    struct sigaction action {};
    ::sigaction(SIGINT, nullptr, &action);
    // Packs two facts into one number: 7 * 10 + 1 = 71. A result of 70 would mean interrupts are
    // not ignored, and 1 that the initializer had not run.
    return Outcome{::getpid(), initializer_mark * 10 + (action.sa_handler == SIG_IGN ? 1 : 0)};
  };
  const std::vector<Task> tasks(6, probe);
  std::set<std::int64_t> workers;
  for (const auto& pair : drain(*ParallelRunner<Task>(3, [] { initializer_mark = 7; })(tasks))) {
    ASSERT_TRUE(pair.result) << report(pair);
    EXPECT_EQ(pair.result->value, 71);
    workers.insert(pair.result->pid);
  }
  // How many of the three workers get a task depends on timing, so no more than one can be
  // demanded.
  EXPECT_GE(workers.size(), 1u);
  EXPECT_EQ(initializer_mark, 0) << "the initializer ran in the controlling process";
  struct sigaction action {};
  ::sigaction(SIGINT, nullptr, &action);
  // Ignoring interrupts must stay confined to the workers, since the controlling process still has
  // to react to them.
  EXPECT_NE(action.sa_handler, SIG_IGN);
}

TEST_F(ParallelRunnerTest, FailingInitializerFailsEveryTaskWithItsReason) {
  const std::vector<Task> tasks(3, answering(0));
  const ParallelRunner<Task> runner(2, [] { throw ValueError("Unknown format 'xyz'"); });
  const auto pairs = drain(*runner(tasks));
  ASSERT_EQ(pairs.size(), 3u);
  for (const auto& pair : pairs) {
    // The start-up error takes the place of each task's own outcome, so no task reports the 0 it
    // would have answered.
    EXPECT_EQ(report(pair), "ValueError: Worker process start-up failed: Unknown format 'xyz'\n");
  }
}

// Plays a worker whose connection got corrupted: writes an impossible frame length into it.
void garble_own_connection() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The link of a socket descriptor reads "socket:[number]". The overload with an error code
    // gives an empty path for an entry that cannot be read, which is then skipped.
    if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) {
      const int handle = std::stoi(entry.path().filename());
      // Four 0xff bytes read as 4294967295 in either byte order, far above the limit of 268435456.
      if (::write(handle, "\xff\xff\xff\xff", 4) != 4) std::abort();
    }
  }
  // Ended by the controller once it reads that.
  for (;;) ::pause();
}

// One way for a worker to end. `die` is a plain function pointer, which lambdas without captures
// convert to, and `message` is the text expected inside the parentheses of the report.
struct DeathCase {
  std::string name;
  void (*die)();
  std::string message;
  friend void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.name; }
};

class WorkerDeathTest : public ParallelRunnerTest, public testing::WithParamInterface<DeathCase> {};

TEST_P(WorkerDeathTest, FailsOnlyItsTaskAndAReplacementRunsTheRest) {
  const std::vector<Task> tasks = {answering(0),
                                   [die = GetParam().die]() -> Outcome {
                                     // Stops the aborting case from leaving a core file; the limit
                                     // changes only in the worker.
                                     const rlimit no_core{0, 0};
                                     ::setrlimit(RLIMIT_CORE, &no_core);
                                     die();
                                     // Reached only if `die` returns; the task would then give a
                                     // result and the report check would fail.
                                     return {};
                                   },
                                   answering(2), answering(3)};
  // One worker: the order is the task order, and the later tasks need the replacement.
  const auto pairs = drain(*ParallelRunner<Task>(1)(tasks));
  ASSERT_EQ(pairs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(index_of(pairs[i], tasks), i);
  ASSERT_TRUE(pairs[0].result && pairs[2].result && pairs[3].result);
  EXPECT_EQ(report(pairs[1]), "RuntimeError: worker process died (" + GetParam().message + ")\n");
  // Task 2 runs under a new pid, and task 3 shares it, so one death costs exactly one replacement.
  EXPECT_NE(pairs[2].result->pid, pairs[0].result->pid);
  EXPECT_EQ(pairs[3].result->pid, pairs[2].result->pid);
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, WorkerDeathTest,
    testing::Values(DeathCase{"killed", [] { ::raise(SIGKILL); }, "signal 9"},
                    DeathCase{"aborted", [] { std::abort(); }, "signal 6"},
                    DeathCase{"exited", [] { ::_exit(3); }, "exit status 3"},
                    DeathCase{"garbled", garble_own_connection,
                              "garbled message: Malformed worker message: frame length "
                              "4294967295 exceeds the limit of 268435456"},
                    // Not an ordinary failure: it ends the worker instead of crossing back.
                    DeathCase{"threw_non_exception", [] { throw 42; }, "exit status 70"}),
    [](const auto& info) { return info.param.name; });

// Early in a long run a worker already holds the task after the one it runs; when it dies, only
// the running task fails, and the one it never started runs in the replacement.
TEST_F(ParallelRunnerTest, TaskSentAheadToAWorkerThatDiesStillRuns) {
  std::vector<Task> tasks;
  for (int i = 0; i < 12; ++i) tasks.push_back(answering(i));
  tasks[1] = []() -> Outcome {
    ::raise(SIGKILL);
    return {};
  };
  const auto pairs = drain(*ParallelRunner<Task>(1)(tasks));
  ASSERT_EQ(pairs.size(), tasks.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(index_of(pairs[i], tasks), i);
    if (i == 1) {
      EXPECT_EQ(report(pairs[i]), "RuntimeError: worker process died (signal 9)\n");
    } else {
      // A failure at index 2 would mean the death was also charged to the task that was waiting
      // behind the running one.
      ASSERT_TRUE(pairs[i].result) << i << ": " << report(pairs[i]);
      EXPECT_EQ(pairs[i].result->value, static_cast<std::int64_t>(i));
    }
  }
  EXPECT_NE(pairs[2].result->pid, pairs[0].result->pid);
}

TEST_F(ParallelRunnerTest, StartsNothingUntilAskedAndStopsRunningWorkersWhenDropped) {
  // Tasks 0 and 2 are never let go: the workers running them must be ended.
  Hold never_released;
  const std::vector<Task> tasks = {held(never_released, 0), answering(1), held(never_released, 2)};
  auto pairs = ParallelRunner<Task>(2)(tasks);
  // Creating the pairs forks nothing; workers start with the first next().
  EXPECT_THAT(child_processes(), IsEmpty());
  auto first = pairs->next();
  ASSERT_TRUE(first && first->result);
  EXPECT_EQ(first->result->value, 1);
  EXPECT_THAT(child_processes(), testing::SizeIs(2));
  const auto start = std::chrono::steady_clock::now();
  // The held workers would never finish by themselves, so a quick return shows that they are ended
  // and not waited for.
  pairs.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ParallelRunnerTest, NeverStartsMoreWorkersThanTasks) {
  // The held task keeps its worker alive while the pool is looked at.
  Hold hold;
  const std::vector<Task> tasks = {held(hold, 0), answering(1)};
  auto pairs = ParallelRunner<Task>(kMaxWorkers)(tasks);
  auto first = pairs->next();
  ASSERT_TRUE(first && first->result);
  EXPECT_EQ(first->result->value, 1);
  // The worker that answered task 1 still counts as a child beside the held one, while the
  // requested maximum has no effect.
  EXPECT_THAT(child_processes(), testing::SizeIs(2));
}

TEST_F(ParallelRunnerTest, RefusesMoreWorkersThanTheCap) {
  EXPECT_THROW(ParallelRunner<Task>(kMaxWorkers + 1), ValueError);
  EXPECT_LE(ParallelRunner<Task>().worker_count(), kMaxWorkers);
}

TEST_F(ParallelRunnerTest, EmptyTaskListYieldsNothingAndStartsNoWorker) {
  auto pairs = ParallelRunner<Task>(4)(std::span<const Task>());
  EXPECT_FALSE(pairs->next());
  EXPECT_THAT(child_processes(), IsEmpty());
  // Asking again after the end is allowed and stays empty.
  EXPECT_FALSE(pairs->next());
}

TEST_F(ParallelRunnerTest, InterruptEndsTheRunPromptlyAndNoWorkerSurvives) {
  Hold never_released;
  // The interrupted controller has to be a separate process, because the signal would otherwise
  // end the test program itself.
  const pid_t controller = ::fork();
  ASSERT_GE(controller, 0);
  if (controller == 0) {
    // A controlling process as the program runs it: its own process group, as a terminal
    // would have it, and the cleanup handlers in place before workers start.
    ::setpgid(0, 0);
    install_temporary_file_cleanup();
    const std::vector<Task> tasks(4, held(never_released, 0));
    try {
      auto pairs = ParallelRunner<Task>(2)(tasks);
      while (pairs->next()) {
      }
    } catch (...) {
    }
    ::_exit(0);
  }
  never_released.started();
  // Both workers are running a task, held there until the interrupt ends them.
  const bool both_held = never_released.wait_for_arrivals(2, 60s);
  // Two arrivals prove that the child is past setpgid, so signals to its group reach it and its
  // workers. The pids are noted now because the workers lose this parent when it ends.
  const auto workers = children_of(controller);
  if (!both_held || workers.size() != 2) {
    ::kill(-controller, SIGKILL);
    ::waitpid(controller, nullptr, 0);
    FAIL() << never_released.arrived() << " workers held, " << workers.size() << " running";
  }

  ::kill(-controller, SIGINT);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // WNOHANG returns 0 while the child runs, which lets the deadline apply; a blocking wait could
  // hang the whole test program.
  while (::waitpid(controller, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-controller, SIGKILL);
      ::waitpid(controller, &status, 0);
      FAIL() << "the controlling process ignored the interrupt";
    }
    std::this_thread::sleep_for(10ms);
  }
  // The controller must die of SIGINT itself; a normal exit with 0 would mean the run ended or
  // threw and the signal did not end it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  // The workers are not children of this process, so they are polled instead of waited for. Both
  // share the one limit of three seconds.
  const auto workers_deadline = std::chrono::steady_clock::now() + 3s;
  for (const auto worker : workers) {
    while (!process_ended(worker) && std::chrono::steady_clock::now() < workers_deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(process_ended(worker)) << "worker " << worker << " outlived its controller";
  }
}

// ---------------------------------------------------------------------------------------------
// The process-wide preparation can only be observed in a process that has not done it yet, so
// these run in a fresh copy of the test program (the DISABLED_ tests below are its entry).

std::pair<int, std::string> run_in_fresh_process(const std::string& test_name) {
  // Carries both output streams of the child. The returned number is the raw wait status, to be
  // decoded with WIFEXITED and WEXITSTATUS, or -1 without a pipe.
  int output[2];
  if (::pipe(output) != 0) return {-1, "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    // Executing the program again matters: a fork alone would inherit an initialization that
    // earlier tests have already done.
    const std::string filter = "--gtest_filter=" + test_name;
    ::execl("/proc/self/exe", "quarl_tests", filter.c_str(), "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(output[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit. The
  // end is only seen because the parent closed its own write end first.
  for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {status, text};
}

TEST(TaskRunnerInitialize, ParallelRunnerIsRefusedBeforeItAndTheHookRunsOnce) {
  const auto [status, output] =
      run_in_fresh_process("TaskRunnerInitializeFreshProcess.DISABLED_Checks");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // An exit status of 0 is not enough, because a filter that matches no test can also succeed.
  EXPECT_THAT(output, testing::HasSubstr("[  PASSED  ] 1 test")) << output;
}

TEST(TaskRunnerInitializeFreshProcess, DISABLED_Checks) {
  try {
    ParallelRunner<Task> runner;
    ADD_FAILURE() << "constructed before initialize()";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "ParallelRunner.initialize() must be called early");
  }
  // The refused construction must not have triggered the preparation as a side effect.
  EXPECT_EQ(detail::worker_startup_hook_runs(), 0);
  TaskRunner::initialize();
  TaskRunner::initialize();
  ParallelRunner<Task>::initialize();
  detail::DummyParallelRunner::initialize();
  // Four calls through three classes share one guard, so the hook has run once.
  EXPECT_EQ(detail::worker_startup_hook_runs(), 1);
  EXPECT_NO_THROW(ParallelRunner<Task>(1));
}

}  // namespace
}  // namespace quarl
