/*
 * Checks the help text from its smallest parts up to what the built program prints. Formatter,
 * group and row tests compare exact escape sequences, while the page tests strip the styles and
 * look at line lengths, group order and column alignment. The program tests then compare real
 * output, in a pipe and on a terminal, with help_page() called in this process at the expected
 * width. Because that comparison would also hold for a page wrong on both sides, the terminal test
 * looks for particular styled pieces as well.
 */
#include "quarl/cli/help.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/cli/command.hpp"
#include "quarl/terminal/style.hpp"
#include "support/scratch_directory.hpp"
#include "support/terminal.hpp"

namespace quarl {
namespace {

using testing_support::run_on_terminal;
using testing_support::ScratchDirectory;

// Colour comes before bold in both constants. The tests compare bytes, so swapping the two
// sequences would fail them even though a terminal would show the same.
constexpr std::string_view kPurpleBold = "\x1b[38;5;127m\x1b[1m";
constexpr std::string_view kOrangeBold = "\x1b[38;5;172m\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

// Shared by the formatter test and the program tests. The blank between program name and arguments
// lies outside both styles, and the line break follows the last reset.
std::string styled_usage_line() {
  return "Usage: " + std::string(kPurpleBold) + "quarl" + std::string(kReset) + " \x1b[1m" +
         "[OPTIONS] [--] PATH..." + std::string(kReset) + "\n";
}

TEST(HelpFormatter, StylesTheUsageLineAndUnderlinesHeadingText) {
  const HelpFormatter formatter("quarl", "[OPTIONS] [--] PATH...", "", {});
  EXPECT_EQ(formatter.write_usage("quarl", "[OPTIONS] [--] PATH..."), styled_usage_line());
  EXPECT_EQ(formatter.write_usage("quarl", "X", "Try: "),
            "Try: " + std::string(kPurpleBold) + "quarl\x1b[0m \x1b[1mX\x1b[0m\n");
  // The colon after the heading is not underlined.
  EXPECT_EQ(formatter.write_heading("Options"), "\x1b[4mOptions\x1b[0m:\n");
}

TEST(OptionGroup, StylesTheWholeTitleIncludingItsLeadingBreak) {
  const auto first = OptionGroup("Conversion mode").get_help_record();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->names, std::string(kOrangeBold) + "Conversion mode\x1b[0m");
  EXPECT_EQ(first->help, "");
  // The line break and indent are part of the title, so the colour starts before them; the
  // terminal test finds the same sequence in the whole page.
  const auto later = OptionGroup("\n  Extraction").get_help_record();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->names, std::string(kOrangeBold) + "\n  Extraction\x1b[0m");
  // An empty title gives no record at all, rather than a record with empty names.
  EXPECT_FALSE(OptionGroup("").get_help_record());
}

struct RowCase {
  // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  Param param;
  std::string names;
  std::string help;
};

class GroupedOptionRow : public testing::TestWithParam<RowCase> {};

TEST_P(GroupedOptionRow, ShowsNamesAndDimsBracketedWordsAfterABlank) {
  const auto record = GroupedOption(GetParam().param).get_help_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->names, GetParam().names);
  EXPECT_EQ(record->help, GetParam().help);
}

// A bracketed word is dimmed only if whitespace stands before it and none inside. In the last row
// [e] follows a tab and [i] a blank, so both are dimmed; [lead] opens the text, [b c] holds a
// blank, and [f] and [h] touch the character before them. "[default: 5]" stays plain for its inner
// blank. The --fps row sets no metavar and still shows INTEGER.
INSTANTIATE_TEST_SUITE_P(
    Rows, GroupedOptionRow,
    testing::Values(RowCase{"ShortNameFirst",
                            Param{.names = "--mipmaps,-m", .kind = ParamKind::flag, .help = "All"},
                            "  -m, --mipmaps", "All"},
                    RowCase{"PairedFlag",
                            Param{.names = "--animate",
                                  .off_names = "--no-animate",
                                  .kind = ParamKind::paired_flag,
                                  .help = "Animate"},
                            "  --animate / --no-animate", "Animate"},
                    RowCase{"RangeAnnotationDimmed",
                            Param{.names = "--num-workers",
                                  .kind = ParamKind::positive_integer,
                                  .metavar = "INTEGER",
                                  .help = "Workers"},
                            "  --num-workers INTEGER", "Workers  \x1b[2m[x>=1]\x1b[0m"},
                    RowCase{"CappedRangeAnnotation",
                            Param{.names = "--num-workers",
                                  .kind = ParamKind::positive_integer,
                                  .metavar = "INTEGER",
                                  .help = "Workers",
                                  .maximum = 256},
                            "  --num-workers INTEGER", "Workers  \x1b[2m[1<=x<=256]\x1b[0m"},
                    RowCase{"ShownDefaultHasABlankSoStaysPlain",
                            Param{.names = "--fps",
                                  .kind = ParamKind::integer,
                                  .default_value = std::int64_t{5},
                                  .help = "Rate",
                                  .show_default = true},
                            "  --fps INTEGER", "Rate  [default: 5]"},
                    RowCase{"OnlyBracketsAfterWhitespace",
                            Param{.names = "--x",
                                  .kind = ParamKind::flag,
                                  .help = "[lead] a [b c] d\t[e][f] g[h] [i]"},
                            "  --x",
                            "[lead] a [b c] d\t\x1b[2m[e]\x1b[0m[f] g[h] \x1b[2m[i]\x1b[0m"}),
    [](const auto& info) { return info.param.name; });

// Without a terminal the width is 80. A terminal's width is held between 50 and 100: 120 becomes
// 100, 20 becomes 50, and 72 is kept.
TEST(HelpWidth, FollowsTheTerminalWithinLimitsAndIsEightyElsewhere) {
  EXPECT_EQ(help_width(std::nullopt), 80u);
  EXPECT_EQ(help_width(120), 100u);
  EXPECT_EQ(help_width(72), 72u);
  EXPECT_EQ(help_width(20), 50u);
}

// Keeps empty lines between paragraphs, but a final line break adds no extra empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class HelpPageWidth : public testing::TestWithParam<std::size_t> {};

TEST_P(HelpPageWidth, FillsLinesToTheWidthWithoutTrailingBlanks) {
  const std::size_t width = GetParam();
  // Escape sequences take up bytes but no columns, so they must go before line.size() can be
  // measured against the width.
  const std::string page = strip_styles(help_page(width));
  std::size_t longest = 0;
  for (const std::string& line : lines_of(page)) {
    EXPECT_FALSE(line.ends_with(' ')) << '"' << line << '"';
    // A single word longer than the page (the link, a long option) has a line of its own.
    const bool one_word = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
    // The search for a blank starts after the indent, so an indented single word counts as one
    // word, and so does an empty line. Such lines affect neither the limit nor the longest length.
    if (!one_word) {
      EXPECT_LE(line.size(), width) << line;
      longest = std::max(longest, line.size());
    }
  }
  // The upper limit alone would pass a page wrapped too narrowly at every width. At width 80 some
  // line of several words must reach 72 columns.
  EXPECT_GE(longest, width - 8) << "paragraphs are filled, not left short";
  EXPECT_TRUE(
      page.starts_with("Usage: quarl [OPTIONS] [--] PATH...\n\n"
                       "  Convert Valve Texture"))
      << page;
}

// 50 and 100 are the limits of help_width(), the other two lie between them.
INSTANTIATE_TEST_SUITE_P(Widths, HelpPageWidth, testing::Values(50, 64, 80, 100));

TEST(HelpPage, GroupsFollowOneAnotherUnderTheOptionsHeading) {
  const std::string page = strip_styles(help_page());
  std::size_t position = page.find("\nOptions:\n  Conversion mode\n    --animate / --no-animate");
  ASSERT_NE(position, std::string::npos) << page;
  // Each search starts where the previous title was found, which checks the order as well as the
  // presence. The leading "\n\n" demands an empty line between groups. After a missing title
  // position is npos and the later searches fail too, so the first failure reported is the one to
  // look at.
  for (const char* title :
       {"\n\n  Extraction\n    -m, --mipmaps", "\n\n  Image decoding (not used with --raw)\n",
        "\n\n  Image postprocessing (not used with --raw)\n",
        "\n\n  Image output (not used with --raw)\n    -f, --ldr-format SINGLE[|MULTI]\n",
        "\n\n  Read/write control\n", "\n\n  Output destination\n", "\n\n  Miscellaneous\n",
        "\n\n  Info\n    -h, --help"}) {
    const std::size_t found = page.find(title, position);
    EXPECT_NE(found, std::string::npos) << title;
    position = found;
  }
  EXPECT_NE(page.find("--dynamic-range [ldr|hdr]"), std::string::npos);
  // Help texts start at column 34: an indent of 4, the 24 characters of this option and 6 blanks.
  EXPECT_NE(page.find("--min-resolution INTEGER      Minimum mipmap resolution  [x>=1]\n"),
            std::string::npos);
  // These names take 36 characters after the indent and run past the help column, so the help
  // moves to the next line, indented by 34 blanks.
  EXPECT_NE(page.find("--frames INDEX|[START]:[STOP][:STEP]\n" + std::string(34, ' ') +
                      "Frames to extract\n"),
            std::string::npos);
  EXPECT_NE(page.find("LDR output format  [default: tiff|apng]"), std::string::npos);
  // The cap of the worker pool is part of the option's help.
  EXPECT_NE(page.find("--num-workers INTEGER         Number of workers for parallel conversion\n" +
                      std::string(34, ' ') + "[1<=x<=256]\n"),
            std::string::npos)
      << page;
}

// The help page as a user gets it from the built program.
std::string without_carriage_returns(std::string text) {
  // A terminal turns each "\n" written to it into "\r\n", while help_page() has plain line breaks.
  std::erase(text, '\r');
  return text;
}

TEST(HelpPageOfTheProgram, IsPlainInAPipe) {
  ScratchDirectory scratch;
  const auto out = scratch.path() / "out";
  // Standard output and error both go to the file, so neither is a terminal.
  const std::string command =
      std::string("'") + QUARL_BINARY + "' --help >'" + out.string() + "' 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ostringstream page;
  page << std::ifstream(out).rdbuf();
  EXPECT_EQ(page.str().find('\x1b'), std::string::npos) << "not even the leading reset";
  // 80 is the width used without a terminal, and the text must be the styled page with nothing but
  // its styles removed.
  EXPECT_EQ(page.str(), strip_styles(help_page(80)));
}

TEST(HelpPageOfTheProgram, IsStyledAndFitsTheWidthOfATerminal) {
  // Run without arguments, the program prints its help and succeeds. 96 is within the limits and
  // differs from the default 80, so a match shows that the terminal's width was used.
  const auto run = run_on_terminal({QUARL_BINARY}, 96);
  EXPECT_EQ(run.status, 0);
  const std::string page = without_carriage_returns(run.output);
  // echo starts every message with a reset; then the page as laid out for 96 columns.
  EXPECT_EQ(page, std::string(kReset) + help_page(96));
  EXPECT_TRUE(page.starts_with(std::string(kReset) + styled_usage_line())) << page;
  EXPECT_NE(page.find("\n\x1b[4mOptions\x1b[0m:\n"), std::string::npos);
  EXPECT_NE(page.find("\n  " + std::string(kOrangeBold) + "Conversion mode\x1b[0m\n"),
            std::string::npos);
  // Unlike the first group above, whose indent precedes the colour, later groups have their line
  // break and indent inside it.
  EXPECT_NE(page.find(std::string(kOrangeBold) + "\n  Extraction\x1b[0m\n"), std::string::npos);
  EXPECT_NE(page.find("resolution  \x1b[2m[x>=1]\x1b[0m"), std::string::npos);
}

TEST(HelpPageOfTheProgram, UsageErrorsOnATerminalShowTheStyledUsageLine) {
  const auto run = run_on_terminal({QUARL_BINARY, "--fps", "x", "."}, 80);
  EXPECT_EQ(run.status, kUsageErrorStatus);
  // One reset opens the whole output; only the usage line is styled, the hint and the error are
  // plain.
  EXPECT_EQ(without_carriage_returns(run.output),
            std::string(kReset) + styled_usage_line() +
                "Try 'quarl --help' for help.\n\nError: --fps: 'x' is not a valid integer.\n");
}

}  // namespace
}  // namespace quarl
