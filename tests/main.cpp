// The test program's entry point. A copy of it started as a pool worker runs the worker loop in
// the start-up hook and never reaches the tests; the tests themselves start with the runners
// unprepared, so that the tests of that preparation see a fresh process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "quarl/task_runner/task_runner.hpp"
#include "quarl/task_runner/worker_process.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == quarl::kWorkerMarker) {
    quarl::TaskRunner::initialize();
  }
#ifdef _WIN32
  // The suite's output reaches ctest through pipes that end only when every holder has closed
  // them. A program a test starts inherits whatever is inheritable, and one that outlives its test
  // (Wine's host of a pseudo console does, now and then, on a loaded machine) would keep ctest
  // waiting on the pipe until the test times out, though the test passed. Tests hand their
  // children the handles they mean to; these are not among them.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }
#endif
  // The tests of styling on terminals decide themselves whether the user asked for plain text;
  // the environment the suite happens to run in must not decide it for them.
#ifdef _WIN32
  _putenv("NO_COLOR=");
#else
  ::unsetenv("NO_COLOR");
  if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb") {
    ::setenv("TERM", "xterm", 1);
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
