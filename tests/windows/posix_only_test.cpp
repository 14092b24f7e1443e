// The test files that the Windows build leaves out, each named with why, so that a run under
// Windows shows what it did not check.
#include <gtest/gtest.h>

#include <string>

namespace quarl {
namespace {

struct PosixOnly {
  std::string file;
  std::string reason;
  friend void PrintTo(const PosixOnly& c, std::ostream* os) { *os << c.file; }
};

class PosixOnlyTests : public testing::TestWithParam<PosixOnly> {};

TEST_P(PosixOnlyTests, AreSkipped) {
  GTEST_SKIP() << GetParam().file << ": " << GetParam().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PosixOnlyTests,
    testing::Values(
        PosixOnly{"interrupt_test",
                  "signals from a terminal: fork, process groups, SIGINT (Ctrl+C on a console: "
                  "console_interrupt_test)"},
        PosixOnly{"style_test", "styling on a terminal: drives a pseudo-terminal"},
        PosixOnly{"help_test", "help page on a terminal: drives a pseudo-terminal"},
        PosixOnly{"progress_test", "progress display on a terminal: drives a pseudo-terminal"},
        PosixOnly{"temporary_files_test",
                  "cleanup on signals: fork and kill (atomic writes: file_io_test)"},
        PosixOnly{"task_runner_test",
                  "forked workers and their deaths by signal (new copies: new_copy_runner_test)"},
        PosixOnly{"scripts_test", "the shell scripts of the quick start and cmake --install"},
        PosixOnly{"special_inputs_test",
                  "FIFOs, file modes that bind root too, control characters in file names and "
                  "a child's file size limit"}),
    [](const auto& info) { return info.param.file; });

}  // namespace
}  // namespace quarl
