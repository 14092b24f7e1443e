// The test program's entry point. A copy of it started as a pool worker runs the worker loop in
// the start-up hook and never reaches the tests; the tests themselves start with the runners
// unprepared, so that the tests of that preparation see a fresh process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "quarl/task_runner/task_runner.hpp"
#include "quarl/task_runner/worker_process.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == quarl::kWorkerMarker) {
    quarl::TaskRunner::initialize();
  }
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
