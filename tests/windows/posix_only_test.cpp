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
        PosixOnly{"interrupt_test", "interrupts from a terminal: fork, process groups, SIGINT"},
        PosixOnly{"cli_style_test", "styling on a terminal: drives a pseudo-terminal"},
        PosixOnly{"help_test", "help page on a terminal: drives a pseudo-terminal"},
        PosixOnly{"progress_test", "progress display on a terminal: drives a pseudo-terminal"},
        PosixOnly{"temporary_files_test", "cleanup on signals: fork and kill"},
        PosixOnly{"task_runner_test",
                  "forked workers and their deaths by signal (new copies: new_copy_runner_test)"},
        PosixOnly{"hostile_files_test", "peak memory measured with /usr/bin/time"},
        PosixOnly{"parser_test", "memory limits with setrlimit"},
        PosixOnly{"png_reader_test", "Pillow started through a shell"},
        PosixOnly{"png_codec_test", "Pillow started through a shell"},
        PosixOnly{"dxt_test", "Pillow started through a shell"},
        PosixOnly{"corpus_test", "Pillow, tiffinfo, exrheader and apngdis through a shell"}),
    [](const auto& info) { return info.param.file; });

}  // namespace
}  // namespace quarl
