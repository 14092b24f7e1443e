// The parallel runner with workers started as new copies of the executable, the only way on
// Windows and a choice on POSIX: tasks travel by value to a registered worker program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/core/byte_codec.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/test_hold.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/task_runner/task_runner.hpp"
#include "quarl/task_runner/worker_process.hpp"
#include "quarl/task_runner/worker_program.hpp"
#include "support/hold.hpp"
#include "support/processes.hpp"
#include "support/scratch_directory.hpp"
#include "task_runner/outcome.hpp"

namespace quarl {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

using testing_support::child_processes;
using testing_support::Hold;
using testing_support::Outcome;
using testing_support::own_pid;
using testing_support::process_ended;

// How a worker can die, and how the controller must describe it.
struct Death {
  std::string how;
  std::int64_t value;
  std::string cause;
};
// A worker whose connection got corrupted, on either system.
constexpr const char* kGarbledCause =
    "garbled message: Malformed worker message: frame length 4294967295 exceeds the limit of "
    "268435456";

// ---------------------------------------------------------------------------------------------
// What differs between the systems: its arguments and ways to die.

#ifdef _WIN32

// The arguments this process was started with, without the program name, as one line.
std::string own_arguments() {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string line;
  for (int i = 1; i < count; ++i) {
    for (const wchar_t* c = arguments[i]; *c != 0; ++c) line += static_cast<char>(*c);
    line += '\0';
  }
  ::LocalFree(arguments);
  return line;
}

// Plays a worker whose connection got corrupted: writes an impossible frame length into the
// pipe to the controller, whose handle its command line names (the marker's third number).
void garble_own_connection() {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (count < 5) std::abort();
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(_wtoi64(arguments[4])));
  ::LocalFree(arguments);
  DWORD written = 0;
  if (!::WriteFile(handle, "\xff\xff\xff\xff", 4, &written, nullptr)) std::abort();
  // Ended by the controller once it reads that.
  ::Sleep(INFINITE);
}

bool ignores_interrupts() {
  // Windows keeps no readable flag for ignored Ctrl+C; the console handler test covers it.
  return true;
}

void access_violation() {
  // Through a volatile, so that the compiler cannot see the address and put a trap in its place.
  static volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

const Death kDeaths[] = {
    {"access_violation", 0, "exception 0xC0000005, access violation"},
    {"terminate", 9, "exit status 9"},
    {"exit", 3, "exit status 3"},
    {"garble", 0, kGarbledCause},
};

void die(const std::string& how, std::int64_t value) {
  if (how == "access_violation") access_violation();
  if (how == "terminate") ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(value));
  if (how == "garble") garble_own_connection();
  ::ExitProcess(static_cast<UINT>(value));
}

#else

std::string own_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string arguments((std::istreambuf_iterator<char>(cmdline)), {});
  return arguments.substr(arguments.find('\0') + 1);
}

// Plays a worker whose connection got corrupted: writes an impossible frame length into it.
void garble_own_connection() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) {
      const int handle = std::stoi(entry.path().filename());
      if (::write(handle, "\xff\xff\xff\xff", 4) != 4) std::abort();
    }
  }
  // Ended by the controller once it reads that.
  for (;;) ::pause();
}

bool ignores_interrupts() {
  struct sigaction interrupt {};
  ::sigaction(SIGINT, nullptr, &interrupt);
  return interrupt.sa_handler == SIG_IGN;
}

const Death kDeaths[] = {
    {"kill", 0, "signal 9"},
    {"exit", 3, "exit status 3"},
    {"garble", 0, kGarbledCause},
};

void die(const std::string& how, std::int64_t value) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (how == "kill") ::raise(SIGKILL);
  if (how == "garble") garble_own_connection();
  ::_exit(static_cast<int>(value));
}

#endif

// ---------------------------------------------------------------------------------------------

// A task a new copy can receive: what to do, with its settings.
struct ScriptedTask {
  enum class Action : std::uint8_t { answer, hold, fail, die, probe, write_then_die, ask };
  Action action = Action::answer;
  std::int64_t value = 0;
  // The channel of a test's hold for `hold`, the failure's kind for `fail`, how to die for
  // `die`, a directory for `write_then_die`.
  std::string text;

  Outcome operator()() const;
  // `ask`: asks the controller `value` times and returns the sum of its answers (numbers).
  Outcome operator()(ControllerLink& link) const;
};

std::string to_wire(const ScriptedTask& task) {
  ByteWriter writer;
  writer.u8(static_cast<std::uint8_t>(task.action));
  writer.u64(static_cast<std::uint64_t>(task.value));
  writer.text(task.text);
  return std::move(writer).bytes();
}

ScriptedTask scripted_from_wire(std::string_view bytes) {
  ByteReader reader(bytes, "scripted task");
  ScriptedTask task;
  task.action = static_cast<ScriptedTask::Action>(reader.u8("action"));
  task.value = static_cast<std::int64_t>(reader.u64("value"));
  task.text = reader.text("text");
  reader.expect_end();
  return task;
}

// Set by the worker program's start, so a probe can tell that the start ran before it.
int scripted_start_mark = 0;

Outcome ScriptedTask::operator()() const {
  switch (action) {
    case Action::answer:
      return Outcome{own_pid(), value};
    case Action::hold:
      hold_on_test_channel(text);
      return Outcome{own_pid(), value};
    case Action::fail:
      if (text == "ValueError") throw ValueError("bad value " + std::to_string(value));
      if (text == "NotImplementedError") throw NotImplementedError("");
      throw std::out_of_range("index " + std::to_string(value));
    case Action::die:
      die(text, value);
      std::abort();
    case Action::write_then_die: {
      // Killed in the middle of an output file: the temporary is registered and half written,
      // and a note beside it tells the test its name.
      const TemporaryFile half_written(path_from_utf8(text));
      std::ofstream(half_written.path(), std::ios::binary) << "half written";
      std::ofstream(path_from_utf8(text) / "held", std::ios::binary)
          << path_to_utf8(half_written.path().filename());
      die(kDeaths[0].how, 0);
      std::abort();
    }
    case Action::ask:
      throw std::logic_error("a task that asks needs its link");
    case Action::probe: {
      // The first argument is the marker: this process was started as a worker.
      const bool marked = own_arguments().starts_with(std::string(kWorkerMarker) + '\0');
      return Outcome{own_pid(), scripted_start_mark * 100 + (ignores_interrupts() ? 10 : 0) +
                                    (marked ? 1 : 0)};
    }
  }
  throw std::logic_error("unknown action");
}

// The setup names how the worker starts: "mark" sets the mark, "fail" fails the start.
const WorkerProgramRegistration scripted_program("scripted-tests", [](std::string_view setup) {
  if (setup == "fail") throw ValueError("Unknown format 'xyz'");
  if (setup == "mark") scripted_start_mark = 7;
  return WorkerTaskRoutine([](std::string_view task, ControllerLink& link) {
    return to_wire(scripted_from_wire(task)(link));
  });
});

ScriptedTask answer(std::int64_t value) {
  return {ScriptedTask::Action::answer, value, ""};
}

// A task that waits on `hold` until the test lets it go (or ends it there), then answers.
ScriptedTask held(const Hold& hold, std::int64_t value) {
  return {ScriptedTask::Action::hold, value, hold.channel()};
}

Outcome ScriptedTask::operator()(ControllerLink& link) const {
  if (action != Action::ask) return (*this)();
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < value; ++i) sum += std::stoll(link.ask(std::to_string(i)));
  return Outcome{own_pid(), sum};
}

std::vector<TaskPair<ScriptedTask>> drain(TaskPairs<ScriptedTask>& pairs) {
  std::vector<TaskPair<ScriptedTask>> drained;
  while (auto pair = pairs.next()) drained.push_back(std::move(*pair));
  return drained;
}

ParallelRunner<ScriptedTask> new_copy_runner(int workers, std::string setup = "") {
  return ParallelRunner<ScriptedTask>(workers, {},
                                      WorkerProgramCall{"scripted-tests", std::move(setup)});
}

class NewCopyRunnerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { TaskRunner::initialize(); }
  void SetUp() override { detail::set_worker_start(detail::WorkerStart::new_copy); }
  // Every test ends with every worker gone: none left running, none left unreaped.
  void TearDown() override {
    detail::set_worker_start(std::nullopt);
    EXPECT_THAT(child_processes(), IsEmpty());
  }
};

TEST_F(NewCopyRunnerTest, TasksTravelByValueAndShortOnesComeBackFirst) {
  // The tasks of 2400 and 1200 run until the test lets them go, 1200 first; one worker each.
  Hold hold_of_2400;
  Hold hold_of_1200;
  const std::vector<ScriptedTask> tasks = {held(hold_of_2400, 2400), answer(0),
                                           held(hold_of_1200, 1200), answer(1)};
  const auto running = new_copy_runner(4)(tasks);
  std::vector<TaskPair<ScriptedTask>> pairs;
  const auto take = [&] {
    auto pair = running->next();
    ASSERT_TRUE(pair);
    pairs.push_back(std::move(*pair));
  };
  take();
  take();
  hold_of_1200.release();
  take();
  hold_of_2400.release();
  take();
  EXPECT_FALSE(running->next());
  ASSERT_EQ(pairs.size(), 4u);
  std::vector<std::int64_t> order;
  for (const auto& pair : pairs) {
    ASSERT_TRUE(pair.result) << failure_report(pair.failure);
    EXPECT_EQ(pair.result->value, pair.task->value);
    EXPECT_NE(pair.result->pid, own_pid());
    order.push_back(pair.result->value);
  }
  EXPECT_THAT(std::vector(order.begin(), order.begin() + 2), UnorderedElementsAre(0, 1));
  EXPECT_THAT(std::vector(order.begin() + 2, order.end()), ElementsAre(1200, 2400));
}

TEST_F(NewCopyRunnerTest, WorkerIsAFreshCopyThatIgnoresInterruptsAndRanTheProgramStartFirst) {
  const std::vector<ScriptedTask> tasks(4, ScriptedTask{ScriptedTask::Action::probe, 0, ""});
  for (const auto& pair : drain(*new_copy_runner(2, "mark")(tasks))) {
    ASSERT_TRUE(pair.result) << failure_report(pair.failure);
    EXPECT_EQ(pair.result->value, 711);
  }
  EXPECT_EQ(scripted_start_mark, 0) << "the program's start ran in the controlling process";
}

// A task asks the controller while it runs and waits for each answer, also while the next task
// is already queued for its worker; every runner answers through the runner's answerer.
TEST_F(NewCopyRunnerTest, TasksAskTheControllerAndGetItsAnswers) {
  // The answer to question q of task t is 100 t + q, so the sum says who asked what.
  const QuestionAnswerer answerer = [](std::size_t task, std::string_view question) {
    return std::to_string(100 * static_cast<std::int64_t>(task) +
                          std::stoll(std::string(question)));
  };
  std::vector<ScriptedTask> tasks;
  for (std::int64_t t = 0; t < 8; ++t) tasks.push_back({ScriptedTask::Action::ask, 3, ""});
  const auto check = [&](TaskRunnerFor<ScriptedTask>&& runner) {
    for (const auto& pair : drain(*runner(tasks))) {
      ASSERT_TRUE(pair.result) << failure_report(pair.failure);
      const auto t = static_cast<std::int64_t>(pair.task - tasks.data());
      EXPECT_EQ(pair.result->value, 300 * t + 0 + 1 + 2);
    }
  };
  check(ParallelRunner<ScriptedTask>(2, {}, WorkerProgramCall{"scripted-tests", ""}, answerer));
  check(SequentialRunner<ScriptedTask>(answerer));
#ifndef _WIN32
  detail::set_worker_start(detail::WorkerStart::fork);
  check(ParallelRunner<ScriptedTask>(2, {}, std::nullopt, answerer));
#endif
}

TEST_F(NewCopyRunnerTest, FailuresCrossBackAsKindAndMessage) {
  using Action = ScriptedTask::Action;
  const std::vector<ScriptedTask> tasks = {{Action::fail, 4, "ValueError"},
                                           {Action::fail, 0, "NotImplementedError"},
                                           {Action::fail, 9, "out_of_range"},
                                           answer(0)};
  std::map<std::int64_t, std::string> reports;
  for (const auto& pair : drain(*new_copy_runner(2)(tasks))) {
    reports[pair.task - tasks.data()] = pair.failure ? failure_report(pair.failure) : "result";
  }
  EXPECT_THAT(reports,
              ElementsAre(testing::Pair(0, "ValueError: bad value 4\n"),
                          testing::Pair(1, "NotImplementedError\n"),
                          testing::Pair(2, "ValueError: index 9\n"), testing::Pair(3, "result")));
}

TEST_F(NewCopyRunnerTest, AStartThatFailsFailsEveryTaskWithItsReason) {
  const std::vector<ScriptedTask> tasks(3, answer(0));
  const std::pair<ParallelRunner<ScriptedTask>, std::string> cases[] = {
      {new_copy_runner(2, "fail"),
       "ValueError: Worker process start-up failed: Unknown format 'xyz'\n"},
      {ParallelRunner<ScriptedTask>(2, {}, WorkerProgramCall{"no-such-program", ""}),
       "RuntimeError: Worker process start-up failed: No worker program is registered as "
       "no-such-program\n"},
  };
  for (const auto& [runner, expected] : cases) {
    const auto pairs = drain(*runner(tasks));
    ASSERT_EQ(pairs.size(), 3u);
    for (const auto& pair : pairs) EXPECT_EQ(failure_report(pair.failure), expected);
  }
}

TEST_F(NewCopyRunnerTest, ARunnerWithoutAProgramIsRefusedOnceWorkersAreNeeded) {
  const std::vector<ScriptedTask> tasks(2, answer(0));
  const ParallelRunner<ScriptedTask> runner(2);
  EXPECT_FALSE(runner(std::span<const ScriptedTask>())->next());
  auto pairs = runner(tasks);
  EXPECT_THROW(pairs->next(), RuntimeError);
}

TEST_F(NewCopyRunnerTest, AWorkerThatDiesFailsOnlyItsTaskAndAReplacementRunsTheRest) {
  for (const auto& [how, value, cause] : kDeaths) {
    SCOPED_TRACE(how);
    const std::vector<ScriptedTask> tasks = {
        answer(0), {ScriptedTask::Action::die, value, how}, answer(2), answer(3)};
    // One worker: the later tasks need the replacement.
    const auto start = std::chrono::steady_clock::now();
    const auto pairs = drain(*new_copy_runner(1)(tasks));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_EQ(pairs.size(), 4u);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].task, &tasks[i]) << "completion " << i;
    }
    EXPECT_EQ(failure_report(pairs[1].failure),
              "RuntimeError: worker process died (" + cause + ")\n");
    ASSERT_TRUE(pairs[0].result && pairs[2].result && pairs[3].result);
    EXPECT_NE(pairs[2].result->pid, pairs[0].result->pid);
    EXPECT_EQ(pairs[3].result->value, 3);
    EXPECT_TRUE(process_ended(pairs[2].result->pid));
  }
}

TEST_F(NewCopyRunnerTest, TheControllerRemovesTheHalfWrittenFileOfAWorkerThatDied) {
  testing_support::ScratchDirectory directory;
  const std::vector<ScriptedTask> tasks = {
      {ScriptedTask::Action::write_then_die, 0, path_to_utf8(directory.path())}, answer(0)};
  const auto pairs = drain(*new_copy_runner(1)(tasks));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_THAT(failure_report(pairs[0].failure),
              testing::StartsWith("RuntimeError: worker process died ("));
  std::ifstream note(directory.path() / "held", std::ios::binary);
  std::string held;
  ASSERT_TRUE(std::getline(note, held)) << "the worker died before it wrote";
  EXPECT_TRUE(held.starts_with(".quarl-")) << held;
  EXPECT_FALSE(std::filesystem::exists(directory.path() / held));
}

TEST_F(NewCopyRunnerTest, DroppingThePairsEndsRunningWorkers) {
  // The first and last tasks are never let go: the workers running them must be ended.
  Hold never_released;
  const std::vector<ScriptedTask> tasks = {held(never_released, 1), answer(0),
                                           held(never_released, 2)};
  auto pairs = new_copy_runner(2)(tasks);
  auto first = pairs->next();
  ASSERT_TRUE(first && first->result);
  const auto workers = child_processes();
  EXPECT_THAT(workers, testing::SizeIs(2));
  EXPECT_THAT(workers, testing::Contains(first->result->pid));
  const auto start = std::chrono::steady_clock::now();
  pairs.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  for (const auto worker : workers) EXPECT_TRUE(process_ended(worker)) << worker;
}

}  // namespace
}  // namespace quarl
