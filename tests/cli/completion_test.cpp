// The bash completion shipped with the program, run by bash as the shell runs it on <Tab>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/cli/params.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

using testing_support::ScratchDirectory;

// Wraps text in single quotes, where a POSIX shell expands nothing. A quote inside closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. complete() nests
// this: a script already holding a quoted path is quoted once more.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The candidates offered for the last of `words` (the command line up to the cursor), sorted.
std::vector<std::string> complete(const std::vector<std::string>& words,
                                  const std::filesystem::path& directory) {
  // The words arrive as positional parameters, so two words give COMP_CWORD 1, the index of the
  // last. Quoting the array in printf keeps a candidate with a blank on one line.
  const std::string script =
      "source " + shell_quoted(std::string(QUARL_SOURCE_DIR) + "/completion/quarl.bash") +
      " && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _quarl && "
      "printf '%s\\n' \"${COMPREPLY[@]}\"";
  // The word completion becomes $0 of the script, which keeps it out of "$@" and so out of
  // COMP_WORDS.
  std::string command = "cd " + shell_quoted(directory.string()) + " && bash -c " +
                        shell_quoted(script) + " completion";
  for (const std::string& word : words) command += " " + shell_quoted(word);
  command += " 2>/dev/null";

  std::string output;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, n);
    }
    ::pclose(pipe);
  }
  std::vector<std::string> candidates;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // With an empty COMPREPLY printf still prints one blank line; dropping it makes "no
    // candidates" an empty list.
    if (!line.empty()) candidates.push_back(line);
  }
  // Byte order puts '-' before 'B' and 'B' before 'a', whatever order the script offers.
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

struct CompletionCase {
  std::string name;
  std::vector<std::string> words;
  // Must be in the order complete() sorts to, because the vectors are compared element by element.
  std::vector<std::string> offered;
};

class BashCompletion : public testing::TestWithParam<CompletionCase> {
 protected:
  // The names cover an upper-case extension, a blank, a leading dash and a file of another type.
  BashCompletion() {
    scratch_.directory("sub");
    for (const char* file : {"a.vtf", "B.VTF", "notes.txt", "with space.vtf", "-dash.vtf"}) {
      scratch_.file(file);
    }
  }
  ScratchDirectory scratch_;
};

TEST_P(BashCompletion, OffersWhatFitsThePosition) {
#ifdef _WIN32
  GTEST_SKIP() << "bash completion is run by bash, which Windows does not have";
#endif
  EXPECT_EQ(complete(GetParam().words, scratch_.path()), GetParam().offered);
}

// An empty last word stands for a cursor after a blank. Bash splits words at '=', hence the
// separate "=" in DynamicRangeAfterEquals.
INSTANTIATE_TEST_SUITE_P(
    Positions, BashCompletion,
    testing::Values(
        CompletionCase{"PathsAreVtfFilesAndDirectories",
                       {"quarl", ""},
                       {"-dash.vtf", "B.VTF", "a.vtf", "sub", "with space.vtf"}},
        CompletionCase{"AnyFileWhenNoVtfFits", {"quarl", "n"}, {"notes.txt"}},
        CompletionCase{"DashedPathAfterDoubleDash", {"quarl", "--", "-"}, {"-dash.vtf"}},
        CompletionCase{"DynamicRangeChoices", {"quarl", "--dynamic-range", ""}, {"hdr", "ldr"}},
        CompletionCase{"DynamicRangeAfterEquals", {"quarl", "--dynamic-range", "=", "h"}, {"hdr"}},
        CompletionCase{"OutputDirectoryIsADirectory", {"quarl", "-o", ""}, {"sub"}},
        CompletionCase{"NumbersHaveNoCandidates", {"quarl", "--fps", ""}, {}},
        CompletionCase{"OptionPrefix", {"quarl", "--no-w"}, {"--no-write"}}),
    [](const auto& info) { return info.param.name; });

TEST(BashCompletion, OffersEveryOptionOfTheCommand) {
#ifdef _WIN32
  GTEST_SKIP() << "bash completion is run by bash, which Windows does not have";
#endif
  // Built from the parameter table, so an option added there but not offered by the script fails
  // the test.
  std::set<std::string> expected;
  for (const Param& param : command_params()) {
    if (param.kind == ParamKind::paths) continue;
    // Names are comma-separated: "--mipmaps,-m" yields two entries, and an empty off_names yields
    // none.
    for (const std::string_view names : {param.names, param.off_names}) {
      std::istringstream split{std::string(names)};
      for (std::string name; std::getline(split, name, ',');) {
        if (!name.empty()) expected.insert(name);
      }
    }
  }
  // Left empty, so that no file name starting with a dash can join the options.
  ScratchDirectory scratch;
  const auto offered = complete({"quarl", "-"}, scratch.path());
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), expected);
}

}  // namespace
}  // namespace quarl
