// The program stopped mid-write on Windows, as a user stops it with Ctrl+C on its console or as
// the system ends one of its workers: what is left on disk is complete or absent, and no worker
// outlives the run. The program runs on a pseudo console of its own, as a terminal window would
// run it; the interrupt is generated on that console, since a headless Wine has no keyboard. The
// run is held with every writer holding a finished output not yet renamed into place, so the
// stop always comes mid-write, however busy the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/hold.hpp"
#include "support/interrupted_run.hpp"
#include "support/processes.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::children_of;
using testing_support::Hold;
using testing_support::InterruptedRun;
using testing_support::process_ended;
using testing_support::ScratchDirectory;
using testing_support::wait_for;

// The exit code of a process ended by the default Ctrl+C handler.
constexpr DWORD kControlCExit = 0xC000013A;

// Pseudo consoles arrived with Windows 10 1809; the headers declare them only for builds that
// target it, so they are looked up where they are.
using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePseudoConsoleFunction = void(WINAPI*)(void*);
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE

template <typename Function>
Function kernel_function(const char* name) {
  const auto address = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name);
  if (address == nullptr) throw std::runtime_error(std::string(name) + " is not available");
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// This test process receives the interrupts it generates, too: it ignores them, for good, since
// the event reaches it on a thread of its own at a moment it does not choose.
BOOL WINAPI ignore_interrupt(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// This process's environment with `added` entries, as CreateProcessW takes it.
std::wstring environment_block(const std::vector<std::string>& added) {
  std::wstring block;
  wchar_t* own = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    block.append(entry).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(own);
  for (const std::string& entry : added)
    block.append(path_from_utf8(entry).native()).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The program on a pseudo console of its own, with `environment` added to the test's own, its
// errors captured in a file.
class Launched {
 public:
  Launched(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    HANDLE console_input = nullptr;
    HANDLE console_output = nullptr;
    if (!::CreatePipe(&console_input, &to_console_, nullptr, 0) ||
        !::CreatePipe(&from_console_, &console_output, nullptr, 0)) {
      throw std::runtime_error("CreatePipe failed");
    }
    const HRESULT made = kernel_function<CreatePseudoConsoleFunction>("CreatePseudoConsole")(
        COORD{120, 30}, console_input, console_output, 0, &console_);
    ::CloseHandle(console_input);
    ::CloseHandle(console_output);
    if (FAILED(made)) throw std::runtime_error("CreatePseudoConsole failed");
    // The console writes its screen out; nobody looks, but it must not block.
    drain_ = std::thread([from = from_console_] {
      char buffer[4096];
      DWORD count = 0;
      while (::ReadFile(from, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      }
    });

    std::wstring command = testing_support::windows_quoted(path_from_utf8(QUARL_BINARY).native());
    for (const std::string& argument : arguments) {
      command += L" " + testing_support::windows_quoted(path_from_utf8(argument).native());
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    null_ = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    err_ = ::CreateFileW((captured_.path() / "err").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                         &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console_, sizeof console_,
                                     nullptr, nullptr)) {
      throw std::runtime_error("cannot attach the pseudo console");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_;
    startup.StartupInfo.hStdOutput = null_;
    startup.StartupInfo.hStdError = err_;
    startup.lpAttributeList = list;
    std::wstring block = environment_block(environment);
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, block.data(),
                          nullptr, &startup.StartupInfo, &process_)) {
      throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
    }
  }

  ~Launched() {
    if (!waited_) {
      ::TerminateProcess(process_.hProcess, 1);  // its job takes the workers along
      ::WaitForSingleObject(process_.hProcess, INFINITE);
    }
    kernel_function<ClosePseudoConsoleFunction>("ClosePseudoConsole")(console_);
    ::CloseHandle(to_console_);
    drain_.join();
    ::CloseHandle(from_console_);
    ::DeleteProcThreadAttributeList(
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data()));
    for (HANDLE handle : {process_.hProcess, process_.hThread, null_, err_}) ::CloseHandle(handle);
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  DWORD pid() const { return process_.dwProcessId; }

  /// Ctrl+C on the program's console: every process on it gets the event, as from the keyboard.
  void interrupt() const {
    ::SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    ::FreeConsole();
    // Wine refuses an attach now and then under load (invalid handle); a moment later it takes.
    bool attached = false;
    for (int attempt = 0; attempt < 5 && !attached; ++attempt) {
      attached = ::AttachConsole(pid());
      if (!attached) ::Sleep(100);
    }
    ASSERT_TRUE(attached) << "AttachConsole: " << ::GetLastError();
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    ::FreeConsole();
  }

  /// The exit code; a run that outlasts `timeout` is ended and fails the test.
  DWORD wait(std::chrono::seconds timeout) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(milliseconds.count())) !=
        WAIT_OBJECT_0) {
      ADD_FAILURE() << "the run did not end within " << timeout.count() << " s";
      ::TerminateProcess(process_.hProcess, 1);
      ::WaitForSingleObject(process_.hProcess, INFINITE);
    }
    waited_ = true;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  std::string err() const { return testing_support::slurp_text(captured_.path() / "err"); }

 private:
  ScratchDirectory captured_;
  HANDLE to_console_ = nullptr;
  HANDLE from_console_ = nullptr;
  void* console_ = nullptr;
  std::thread drain_;
  std::vector<char> attributes_;
  HANDLE null_ = INVALID_HANDLE_VALUE;
  HANDLE err_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  bool waited_ = false;
};

// Windows keeps a process's parent id after the parent ends, so a worker that outlived its run
// is still found as the run's child.
void expect_no_child_left(const Launched& run) {
  EXPECT_TRUE(wait_for([&] { return children_of(run.pid()).empty(); }, 10s))
      << "workers live on: " << testing::PrintToString(children_of(run.pid()));
}

// A run whose writers hold their first output before renaming it into place, and what a test
// that gave up waiting for them saw.
class HeldRun : public InterruptedRun {
 protected:
  std::string seen(const Launched& run, int writers) const {
    return std::to_string(hold_.arrived()) + " of " + std::to_string(writers) + " writers held; " +
           std::to_string(children_of(run.pid()).size()) + " workers, " +
           std::to_string(temporaries().size()) + " temporary files, " +
           std::to_string(outputs().size()) + " outputs, run " +
           (process_ended(run.pid()) ? "ended" : "running") + "\n" + run.err();
  }

  Hold hold_;
};

class InterruptOnConsole : public HeldRun, public testing::WithParamInterface<int> {};

TEST_P(InterruptOnConsole, LeavesOnlyCompleteFilesAndNoWorker) {
  const int workers = GetParam();
  Launched run(arguments(workers), {hold_.environment(kTestHoldBeforeRename)});
  // Mid-write: every writer (every worker of a pool, or the run of one itself) holds a finished
  // output that is not in place yet. The interrupt ends the run there; it is never released.
  ASSERT_TRUE(hold_.wait_for_arrivals(workers, 60s)) << seen(run, workers);
  const auto pool = children_of(run.pid());
  run.interrupt();

  EXPECT_EQ(run.wait(20s), kControlCExit) << run.err();
  expect_stopped_cleanly(pool);
  // Nor one started as the interrupt arrived (the pool replaces the workers the handler ends).
  expect_no_child_left(run);
}

INSTANTIATE_TEST_SUITE_P(Workers, InterruptOnConsole, testing::Values(1, 2, 4),
                         [](const auto& info) {
                           return info.param == 1 ? std::string("Sequential")
                                                  : "Pool" + std::to_string(info.param);
                         });

// Both workers hold a finished output that is not in place yet; one of them is ended there, then
// the other and the victim's replacement are let go.
TEST_F(HeldRun, EndedWorkerFailsItsFileWhileTheOthersComplete) {
  Launched run(arguments(2), {hold_.environment(kTestHoldBeforeRename)});
  ASSERT_TRUE(hold_.wait_for_arrivals(2, 60s)) << seen(run, 2);
  const auto pool = children_of(run.pid());
  ASSERT_EQ(pool.size(), 2u) << seen(run, 2);
  HANDLE victim =
      ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pool[0]));
  ASSERT_NE(victim, nullptr) << ::GetLastError();
  ::TerminateProcess(victim, 9);
  // Ended for sure before the others go on: it never gets to rename its output.
  EXPECT_EQ(::WaitForSingleObject(victim, 10000), WAIT_OBJECT_0);
  ::CloseHandle(victim);
  hold_.release();

  EXPECT_EQ(run.wait(60s), 1u) << run.err();
  expect_one_failure(run.err(), "exit status 9");
  expect_nothing_left(pool);
  expect_no_child_left(run);  // the victim's replacement included
}

}  // namespace
}  // namespace quarl
