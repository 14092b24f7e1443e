// Windows worker processes: new copies of the executable started with CreateProcessW, connected by
// two anonymous pipes whose worker ends are inherited and named on the worker's command line (the
// standard streams stay the user's: Wine's debugger writes crash reports there). Every worker is
// put in a job object that kills it when the controlling process ends, however that happens.
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/interrupt_gate.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/task_runner/worker_process.hpp"

namespace quarl {
namespace {

// Exit status of a worker whose main routine let something other than a status escape.
constexpr DWORD kEscapedFailureStatus = 70;
// Exit status given to a worker that the controller ended itself.
constexpr DWORD kKilledStatus = 137;

constexpr std::size_t kMaxTrackedWorkers = 256;

// The pids of live workers, read by the console control handler, which runs on a thread of its
// own: fixed slots of atomics, so it reads them without a lock.
std::array<std::atomic<DWORD>, kMaxTrackedWorkers> tracked_workers{};

// Worker starts, which the console control handler lets finish (and be tracked) before its pass,
// and none begins after it: the pool replaces the workers the handler ends, and a worker it
// missed would outlive the run.
InterruptGate start_gate;

void track(DWORD pid) noexcept {
  for (auto& slot : tracked_workers) {
    DWORD free = 0;
    if (slot.compare_exchange_strong(free, pid)) return;
  }
}

void untrack(DWORD pid) noexcept {
  for (auto& slot : tracked_workers) {
    DWORD held = pid;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

// Ctrl+C, Ctrl+Break or a closed console: the workers go first, at once, then their half-written
// files; the next handler removes this process's own and ends it with STATUS_CONTROL_C_EXIT.
BOOL WINAPI end_workers_on_interrupt(DWORD) {
  start_gate.close(std::chrono::milliseconds(5000));
  for (auto& slot : tracked_workers) {
    const DWORD pid = slot.load();
    if (pid == 0) continue;
    if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      ::TerminateProcess(process, kKilledStatus);
      ::WaitForSingleObject(process, 2000);
      ::CloseHandle(process);
    }
    remove_temporary_files_of(pid);
  }
  return FALSE;
}

// One job for every worker of this process; closing its last handle, which happens when this
// process ends, kills them all.
HANDLE worker_job() {
  static HANDLE job = [] {
    HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    ::SetConsoleCtrlHandler(end_workers_on_interrupt, TRUE);
    return made;
  }();
  return job;
}

[[noreturn]] void throw_windows_error(const std::string& what, DWORD error = ::GetLastError()) {
  throw OSError(what + ": Windows error " + std::to_string(error));
}

std::wstring widen(std::string_view text) {
  return path_from_utf8(text).native();
}

// How a process ended, from its exit code: crashes end with an NTSTATUS code (0xC0000005 for an
// access violation), which is shown as such rather than as a huge status.
std::string describe_end(DWORD code) {
  struct Known {
    DWORD code;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {0xC0000005, "access violation"},
      {0xC00000FD, "stack overflow"},
      {0xC0000409, "stack buffer overrun"},
      {0xC000001D, "illegal instruction"},
      {0xC0000094, "integer division by zero"},
      {0xC000013A, "interrupted"},
      {0xC0000017, "out of memory"},
  };
  if (code < 0xC0000000) return "exit status " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  for (const Known& known : kKnown) {
    if (known.code == code) return std::string("exception ") + hex + ", " + known.name;
  }
  return std::string("exception ") + hex;
}

std::optional<std::intptr_t> parse_number(const std::wstring& text) {
  std::string narrow(text.begin(), text.end());
  long long value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return static_cast<std::intptr_t>(value);
}

// A handle to this process that its workers inherit, to watch it by (a pid may be reused once the
// process is gone).
HANDLE watchable_self() {
  static HANDLE self = [] {
    HANDLE made = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
                           &made, SYNCHRONIZE, TRUE, 0)) {
      throw_windows_error("Cannot start a worker process");
    }
    return made;
  }();
  return self;
}

// A worker must not outlive a controller that ended before the worker was in its job (the
// controller can be ended at any instruction), or whose job was refused (a process already in a
// job may not be able to nest another): it watches the controller and ends with it.
void end_with_controller(HANDLE process) {
  std::thread([process] {
    ::WaitForSingleObject(process, INFINITE);
    remove_temporary_files_of(static_cast<std::int64_t>(::GetCurrentProcessId()));
    std::_Exit(1);
  }).detach();
}

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

std::size_t WorkerConnection::receive(std::span<char> buffer) {
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1 << 20));
  if (::ReadFile(as_handle(in_), buffer.data(), wanted, &count, nullptr)) return count;
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE) return 0;
  throw_windows_error("Cannot read from the controlling process", error);
}

void WorkerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(as_handle(out_), bytes.data(), wanted, &count, nullptr)) {
      throw_windows_error("Cannot write to the controlling process");
    }
    bytes.remove_prefix(count);
  }
}

WorkerProcess WorkerProcess::start(const Main&) {
  throw RuntimeError("Worker processes cannot be forked on this system");
}

bool WorkerProcess::can_fork() noexcept {
  return false;
}

WorkerProcess WorkerProcess::start_copy() {
  HANDLE job = worker_job();
  const InterruptGate::Passage start(start_gate);
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE to_worker[2];    // read end (the worker's), write end (ours)
  HANDLE from_worker[2];  // read end (ours), write end (the worker's)
  if (!::CreatePipe(&to_worker[0], &to_worker[1], &inherited, 0)) {
    throw_windows_error("Cannot connect to a new worker process");
  }
  if (!::CreatePipe(&from_worker[0], &from_worker[1], &inherited, 0)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(to_worker[0]);
    ::CloseHandle(to_worker[1]);
    throw_windows_error("Cannot connect to a new worker process", error);
  }
  // Our ends stay ours: a worker holding one would keep its siblings' pipes open.
  ::SetHandleInformation(to_worker[1], HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(from_worker[0], HANDLE_FLAG_INHERIT, 0);
  const auto close_all = [&] {
    for (HANDLE handle : {to_worker[0], to_worker[1], from_worker[0], from_worker[1]}) {
      ::CloseHandle(handle);
    }
  };

  std::wstring executable(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, executable.data(), static_cast<DWORD>(executable.size()));
    if (length < executable.size()) {
      executable.resize(length);
      break;
    }
    executable.resize(executable.size() * 2);
  }
  const auto number = [](auto value) {
    return std::to_wstring(
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
  };
  std::wstring command = L"\"" + executable + L"\" " + widen(kWorkerMarker) + L" " +
                         number(watchable_self()) + L" " + number(to_worker[0]) + L" " +
                         number(from_worker[1]) + L" " +
                         std::to_wstring(temporary_file_registry_handle());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Not started suspended: a controller ended before resuming it would leave it waiting for good,
  // where a running worker sees its controller gone and ends.
  const auto create = [&] {
    return ::CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &started);
  };
  // A new process can die while it initialises, now and then under load (ERROR_INTERNAL_ERROR);
  // one more try, so that a run with one worker does not fail for that.
  bool created = create();
  if (!created) {
    ::Sleep(50);
    created = create();
  }
  if (!created) {
    const DWORD error = ::GetLastError();
    close_all();
    throw_windows_error("Cannot start a worker process", error);
  }
  track(started.dwProcessId);
  if (job != nullptr) ::AssignProcessToJobObject(job, started.hProcess);
  ::CloseHandle(started.hThread);
  ::CloseHandle(to_worker[0]);
  ::CloseHandle(from_worker[1]);
  return WorkerProcess(started.dwProcessId, reinterpret_cast<std::intptr_t>(started.hProcess),
                       reinterpret_cast<std::intptr_t>(to_worker[1]),
                       reinterpret_cast<std::intptr_t>(from_worker[0]));
}

void run_if_started_as_worker(const WorkerProcess::Main& worker_main) {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2 || arguments[1] != widen(kWorkerMarker)) {
    if (arguments != nullptr) ::LocalFree(arguments);
    return;
  }
  std::array<std::intptr_t, 4> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto value = static_cast<int>(i) + 2 < count ? parse_number(arguments[i + 2])
                                                       : std::optional<std::intptr_t>();
    if (!value) {
      ::LocalFree(arguments);
      throw RuntimeError("Malformed worker start: " + std::string(kWorkerMarker) +
                         " needs four numbers");
    }
    numbers[i] = *value;
  }
  ::LocalFree(arguments);
  // A crash ends the worker at once, without a dialog waiting for someone to click it away.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  adopt_temporary_file_registry(numbers[3]);
  end_with_controller(as_handle(numbers[0]));
  int status = static_cast<int>(kEscapedFailureStatus);
  try {
    WorkerConnection connection(numbers[1], numbers[2]);
    status = worker_main(connection);
  } catch (...) {
    // Anything escaping ends the worker here, like a forked one.
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

void ignore_interrupts() noexcept {
  ::SetConsoleCtrlHandler(nullptr, TRUE);
}

WorkerProcess::~WorkerProcess() {
  disconnect();
  if (process_ != -1 && !end_) {
    kill();
    wait();
  }
  if (process_ != -1) ::CloseHandle(as_handle(process_));
}

bool WorkerProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(as_handle(to_worker_), bytes.data(), wanted, &count, nullptr)) return false;
    bytes.remove_prefix(count);
  }
  return true;
}

std::optional<std::size_t> WorkerProcess::receive(std::span<char> buffer) {
  DWORD available = 0;
  if (!::PeekNamedPipe(as_handle(from_worker_), nullptr, 0, nullptr, &available, nullptr)) {
    return 0;  // Broken: the worker is gone as far as we can tell.
  }
  if (available == 0) return std::nullopt;
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), available));
  if (!::ReadFile(as_handle(from_worker_), buffer.data(), wanted, &count, nullptr)) return 0;
  return count;
}

std::vector<std::size_t> WorkerProcess::wait_readable(std::span<WorkerProcess* const> workers) {
  // Anonymous pipes cannot be waited on; their processes can, so a worker that ends is seen at
  // once, and one that answers within the pause.
  std::vector<HANDLE> processes;
  for (const WorkerProcess* worker : workers) {
    if (worker->from_worker_ == -1) {
      throw RuntimeError("Waiting on a disconnected worker process");
    }
    processes.push_back(as_handle(worker->process_));
  }
  DWORD pause = 0;
  for (;;) {
    std::vector<std::size_t> readable;
    for (std::size_t i = 0; i < workers.size(); ++i) {
      DWORD available = 0;
      if (!::PeekNamedPipe(as_handle(workers[i]->from_worker_), nullptr, 0, nullptr, &available,
                           nullptr) ||
          available > 0) {
        readable.push_back(i);
      }
    }
    if (!readable.empty()) return readable;
    if (processes.size() <= MAXIMUM_WAIT_OBJECTS) {
      ::WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE,
                               pause);
    } else {
      ::Sleep(pause);
    }
    pause = std::min<DWORD>(pause + 1, 10);
  }
}

void WorkerProcess::disconnect() noexcept {
  if (to_worker_ == -1) return;
  ::CloseHandle(as_handle(to_worker_));
  ::CloseHandle(as_handle(from_worker_));
  to_worker_ = from_worker_ = -1;
}

void WorkerProcess::terminate() noexcept {
  // Nothing to ask: the closed connection ends an idle worker, and the pool kills a busy one
  // after its grace, removing its half-written files then.
}

void WorkerProcess::kill() noexcept {
  if (process_ != -1 && !end_) ::TerminateProcess(as_handle(process_), kKilledStatus);
}

std::optional<std::string> WorkerProcess::wait_until(Clock::time_point deadline) {
  if (end_) return end_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const DWORD timeout = static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
  if (::WaitForSingleObject(as_handle(process_), timeout) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(as_handle(process_), &code);
  end_ = ended(static_cast<int>(code));
  return end_;
}

std::string WorkerProcess::ended(int status) const {
  // Only now that it has ended can nothing of its own be racing with the removal.
  remove_temporary_files_of(pid_);
  untrack(static_cast<DWORD>(pid_));
  return describe_end(static_cast<DWORD>(status));
}

std::string WorkerProcess::wait() {
  while (!end_) wait_until(Clock::now() + std::chrono::hours(1));
  return *end_;
}

}  // namespace quarl
#endif
