/*
 * Pins down the exact bytes of styled text and what becomes of them on the way out. Strings from
 * style() go through echo() or posix_tty_style() with a Pipe or a Terminal as the destination, and
 * the result shows whether the escape sequences were kept. The remaining tests work on strings
 * alone: stripping styles, wording messages, and neutralising, measuring and cutting text.
 */
#include "quarl/terminal/style.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "quarl/cli/messages.hpp"
#include "support/environment.hpp"
#include "support/terminal.hpp"

namespace quarl {
namespace {

struct StyleCase {
  std::string name;
  TextStyle style;
  std::string styled;
};

class Style : public testing::TestWithParam<StyleCase> {};

TEST_P(Style, PutsColoursFirstThenAttributesThenTextThenReset) {
  EXPECT_EQ(style("x", GetParam().style), GetParam().styled);
}

// An attribute left unset adds nothing, while one set to false emits its own off code: 22 for
// bold, 24 for underline. The reset is added even when no style is given, unless reset is false.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Style,
    testing::Values(
        StyleCase{"Yellow", {.fg = NamedColor::yellow}, "\x1b[33mx\x1b[0m"},
        StyleCase{"Red", {.fg = NamedColor::red}, "\x1b[31mx\x1b[0m"},
        StyleCase{"PaletteAndBold", {.fg = 172, .bold = true}, "\x1b[38;5;172m\x1b[1mx\x1b[0m"},
        StyleCase{"Background", {.bg = NamedColor::red}, "\x1b[41mx\x1b[0m"},
        StyleCase{"PaletteBackground", {.bg = 127}, "\x1b[48;5;127mx\x1b[0m"},
        StyleCase{"Rgb", {.fg = Rgb{1, 2, 3}}, "\x1b[38;2;1;2;3mx\x1b[0m"},
        StyleCase{"AttributesInOrder",
                  {.bold = true, .dim = true, .underline = true, .strikethrough = true},
                  "\x1b[1m\x1b[2m\x1b[4m\x1b[9mx\x1b[0m"},
        StyleCase{"Off", {.bold = false, .underline = false}, "\x1b[22m\x1b[24mx\x1b[0m"},
        StyleCase{"NoReset", {.dim = true, .reset = false}, "\x1b[2mx"},
        StyleCase{"Nothing", {}, "x\x1b[0m"}),
    [](const auto& info) { return info.param.name; });

using testing_support::Pipe;
using testing_support::Terminal;

TEST(Echo, PrintsPlainTextWithoutAnyEscapeIntoAPipe) {
  Pipe pipe;
  echo(no_file_written_warning(), {.file = pipe.file()});
  EXPECT_EQ(pipe.read(),
            "Warning: No file was written. Did you mean to use the --always-write option?\n");
  echo("a" + style("b", {.bold = true}), {.file = pipe.file(), .nl = false});
  EXPECT_EQ(pipe.read(), "ab");
}

TEST(Echo, KeepsStylingOnATerminalAfterALeadingReset) {
  Terminal terminal;
  echo(style("Warning", {.fg = NamedColor::yellow}) + ": x", {.file = terminal.file()});
  const std::string shown = terminal.read();
  // Only the start is compared, which keeps the line end, as a terminal receives it, out of the
  // test.
  EXPECT_TRUE(shown.starts_with("\x1b[0m\x1b[33mWarning\x1b[0m: x")) << shown;
}

// Covers both directions: colour forced into a pipe, where the leading reset is written too, and
// colour withheld from a terminal.
TEST(Echo, ColorArgumentOverridesTheTerminalCheck) {
  Pipe pipe;
  echo(style("x", {.bold = true}), {.file = pipe.file(), .color = true});
  EXPECT_EQ(pipe.read(), "\x1b[0m\x1b[1mx\x1b[0m\n");
  Terminal terminal;
  echo(style("x", {.bold = true}), {.file = terminal.file(), .color = false});
  EXPECT_EQ(terminal.read().find('\x1b'), std::string::npos);
}

TEST(PosixTtyStyle, StylesOnlyForATerminal) {
  Pipe pipe;
  EXPECT_EQ(posix_tty_style("name", pipe.file(), {.bold = true}), "name");
  Terminal terminal;
  EXPECT_EQ(posix_tty_style("name", terminal.file(), {.bold = true}), "\x1b[1mname\x1b[0m");
}

// NO_COLOR (any value but empty) and TERM=dumb ask for plain text on a terminal too.
TEST(Echo, PlainOnATerminalWhenTheUserAsksForIt) {
  const std::string styled = style("Warning", {.fg = NamedColor::yellow}) + ": x";
  // The four rows run in one process, so echo and posix_tty_style must look at the variable on
  // each call; a cached first answer would fail the second row.
  for (const auto& [name, value, plain] :
       {std::tuple{"NO_COLOR", "1", true}, std::tuple{"NO_COLOR", "", false},
        std::tuple{"TERM", "dumb", true}, std::tuple{"TERM", "xterm-256color", false}}) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    const testing_support::ScopedEnvironment environment(name, value);
    Terminal terminal;
    echo(styled, {.file = terminal.file()});
    EXPECT_EQ(terminal.read().find('\x1b') == std::string::npos, plain);
    EXPECT_EQ(posix_tty_style("name", terminal.file(), {.bold = true}) == "name", plain);
  }
}

// The sequence that clears a line goes as well as the colours. [b] has no escape before it and the
// final escape starts no sequence, so both stay.
TEST(StripStyles, RemovesControlSequencesOnly) {
  EXPECT_EQ(strip_styles("\x1b[38;5;172m\x1b[1mA\x1b[0m [b] \x1b[2K\x1b"), "A [b] \x1b");
}

// The stripped text pins the wording, and the raw text pins which words carry a style.
TEST(DriverMessages, ReadAsTheirPiecesWithStyledKeywords) {
  EXPECT_EQ(strip_styles(compression_control_warning("tga")),
            "Warning: Format tga does not support compression control.");
  EXPECT_EQ(compression_control_warning("tga"),
            "\x1b[33mWarning\x1b[0m: Format \x1b[1mtga\x1b[0m does not support compression "
            "control.");
  EXPECT_EQ(strip_styles(overwrite_warning("'/in/a.vtf'")),
            "Warning: During processing of '/in/a.vtf', an output file was written to multiple "
            "times. This can be avoided by using extraction filters. This message will be shown "
            "only once.");
  EXPECT_EQ(file_error_message("'/in/a.vtf'", "ValueError: bad\n"),
            "\x1b[31mError\x1b[0m while processing \x1b[1m'/in/a.vtf'\x1b[0m: ValueError: bad\n");
  EXPECT_NE(no_file_written_warning().find("\x1b[1m--always-write\x1b[0m"), std::string::npos);
}

// width counts the columns of safe, not of text: an escape replaced by ? takes one column.
struct TerminalTextCase {
  std::string name;
  std::string text;
  std::string safe;
  std::size_t width;
};

class TerminalText : public testing::TestWithParam<TerminalTextCase> {};

TEST_P(TerminalText, NeutralisesWhatWouldActOnTheTerminalAndMeasuresColumns) {
  EXPECT_EQ(terminal_safe_text(GetParam().text), GetParam().safe);
  EXPECT_EQ(display_width(GetParam().safe), GetParam().width);
}

// A character that could act on the terminal becomes one ?, even when it takes several bytes, as
// c2 9b does. Invalid UTF-8 gets one replacement character per byte, so the three surrogate bytes
// measure 3 columns. Wide characters take two columns each, the combining accent none. Some
// literals are split because a hex escape swallows the hex digits after it, such as the 2 of 2J.
INSTANTIATE_TEST_SUITE_P(
    Names, TerminalText,
    testing::Values(
        TerminalTextCase{"Plain", "rock.vtf", "rock.vtf", 8},
        TerminalTextCase{"TabAndLineFeed", "a\tb\nc", "a?b?c", 5},
        TerminalTextCase{"Escape", "\x1b[31mred", "?[31mred", 8},
        TerminalTextCase{"C1ControlSequenceIntroducer",
                         "\xc2\x9b"
                         "2J",
                         "?2J", 3},
        TerminalTextCase{"RightToLeftOverride",
                         "a\xe2\x80\xae"
                         "b",
                         "a?b", 3},
        TerminalTextCase{"InvalidByte", "bad\xff", "bad\xEF\xBF\xBD", 4},
        TerminalTextCase{"OverlongSlash", "\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
        TerminalTextCase{"Surrogate", "\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
        TerminalTextCase{"Truncated", "\xe5\xae", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
        TerminalTextCase{"Wide", "\xe5\xae\xbd\xe5\xad\x97", "\xe5\xae\xbd\xe5\xad\x97", 4},
        TerminalTextCase{"Combining", "e\xcc\x81", "e\xcc\x81", 1}),
    [](const auto& info) { return info.param.name; });

// With the flag set, colour and attribute sequences pass through whole. The others lose only their
// escape byte to ?, so the rest of them shows as text.
TEST(TerminalText, KeepsColoursWhenAskedButNothingElse) {
  EXPECT_EQ(terminal_safe_text("\x1b[38;5;127m\x1b[1mname\x1b[0m\x1b[2J\x1b]0;title\a", true),
            "\x1b[38;5;127m\x1b[1mname\x1b[0m?[2J?]0;title?");
}

TEST(TerminalText, TruncatesByColumnsNeverSplittingACharacter) {
  // The wide character needs columns 3 and 4. At a width of 3 it is dropped whole, and the result
  // fills only 2.
  EXPECT_EQ(truncate_to_width("ab\xe5\xae\xbd"
                              "c",
                              3),
            "ab");
  EXPECT_EQ(truncate_to_width("ab\xe5\xae\xbd"
                              "c",
                              4),
            "ab\xe5\xae\xbd");
  // Sequences take no columns, so both letters fit after the bold code. The cut drops the closing
  // reset too, which leaves bold switched on.
  EXPECT_EQ(truncate_to_width("\x1b[1mabc\x1b[0m", 2), "\x1b[1mab");
  EXPECT_EQ(truncate_to_width("abc", 0), "");
}

}  // namespace
}  // namespace quarl
