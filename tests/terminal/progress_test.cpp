#include "quarl/terminal/progress.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quarl/terminal/style.hpp"
#include "support/environment.hpp"
#include "support/scratch_directory.hpp"
#include "support/terminal.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::Pipe;
using testing_support::run_on_terminal;
using testing_support::ScratchDirectory;
using testing_support::Terminal;

std::string row(const Cells& cells) {
  std::string text;
  for (const Cell& cell : cells) text += cell;
  return text;
}

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// The program's bar with plain cells, so that rows read as text.
BarRenderers plain_bar(const SpinnerFactory* animation = nullptr) {
  return bar_factory("=", ">", " ", "!", "x", Borders{"[", "]"})(40, animation);
}

struct BarCase {
  std::string name;
  double done;
  double total;
  bool closing;
  std::string shown;
};

class BarRenderer : public testing::TestWithParam<BarCase> {};

TEST_P(BarRenderer, DrawsTheRowOfFortyCellsBetweenBorders) {
  const BarCase& c = GetParam();
  const BarRenderers bar = plain_bar();
  const bool running = c.closing ? bar.running_closing : bar.running_open;
  EXPECT_EQ(row(bar.draw_known(running, c.done / c.total)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, BarRenderer,
    testing::Values(BarCase{"SevenOfTen", 7, 10, false,
                            "[" + repeat('=', 28) + ">" + repeat(' ', 11) + "]"},
                    BarCase{"ClosingAtSevenOfTen", 7, 10, true,
                            "[" + repeat('=', 28) + ">!" + repeat(' ', 10) + "]"},
                    BarCase{"TenOfTen", 10, 10, false, "[" + repeat('=', 40) + "]"},
                    BarCase{"ClosingAtTenOfTen", 10, 10, true, "[" + repeat('=', 40) + "]"},
                    BarCase{"Nothing", 0, 10, false, "[" + repeat(' ', 40) + "]"},
                    BarCase{"ClosingAtNothing", 0, 10, true, "[!" + repeat(' ', 39) + "]"},
                    // 99 of 100 rounds to a full bar: the mark takes the right border's place.
                    BarCase{"ClosingFullButShort", 99, 100, true, "[" + repeat('=', 40) + "!"},
                    BarCase{"Overflow", 11, 10, false, "[" + repeat('=', 40) + "x"},
                    BarCase{"Negative", -3, 10, false, "[" + repeat(' ', 40) + "]"},
                    BarCase{"HugeOverflow", 1e300, 1, false, "[" + repeat('=', 40) + "x"}),
    [](const auto& info) { return info.param.name; });

TEST(BarRenderer, BordersDefaultToBarsWhenNoneAreGiven) {
  const auto draw = bordered(std::nullopt, {"|", "|"}, [](bool, double) {
    return BarContent{{"a", "b"}, std::nullopt};
  });
  EXPECT_EQ(row(draw(true, 0)), "|ab|");
  const auto overridden = bordered(Borders{"<", ">"}, {"|", "|"}, [](bool, double) {
    return BarContent{{"a"}, Cell("!")};
  });
  EXPECT_EQ(row(overridden(true, 0)), "<a!");
}

TEST(Spinner, ArrowsCrossTheBarRightThenComeBackInThirtyOneFramesEach) {
  const SpinnerFactory arrows = bouncing_spinner_factory(">>>>>>>>>>", "<<<<<<<<<<");
  const BarRenderers bar = plain_bar(&arrows);
  std::vector<std::string> frames;
  for (int i = 0; i < 63; ++i) frames.push_back(row(bar.draw_unknown(0.5)));

  const std::string right(10, '>');
  const std::string left(10, '<');
  for (std::size_t i = 0; i < 31; ++i) {
    EXPECT_EQ(frames[i], "[" + repeat(' ', i) + right + repeat(' ', 30 - i) + "]") << i;
    EXPECT_EQ(frames[31 + i], "[" + repeat(' ', 30 - i) + left + repeat(' ', i) + "]") << i;
  }
  EXPECT_EQ(frames[62], frames[0]);
}

TEST(Spinner, ScrollsOverItsNaturalLengthWithoutABar) {
  const FrameSource leftwards = scrolling_spinner_factory("ab", false)(std::nullopt);
  const std::vector<std::string> expected{"  ab", " ab ", "ab  ", "  ab"};
  for (const std::string& frame : expected) EXPECT_EQ(row(leftwards()), frame);
}

// A display writing to a pipe (CI logs, "2> log"): no redraws, no carriage return, no escape.
TEST(ProgressDisplay, WritesOnlyThePlainReceiptLineToAPipe) {
  Pipe pipe;
  {
    ProgressDisplay display(3, true, pipe.file());
    display.bar().set_text(style("a.vtf", {.bold = true}));
    display.bar()();
    display.hold();
    display.bar()(true);
  }
  const std::string written = pipe.read();
  EXPECT_TRUE(std::regex_match(
      written, std::regex(R"(\[={26}>! {12}\] 2/3 \[67%\] in [0-9]+\.[0-9]s( \([0-9.]+/s\))?\n)")))
      << written;

  { ProgressDisplay search(std::nullopt, false, pipe.file()); }
  EXPECT_EQ(pipe.read(), "");
}

// Whatever the caller passes as text, only colours reach the terminal, and the line never grows
// past the terminal's width, even when the terminal narrows while the display is open.
TEST(ProgressDisplay, KeepsHostileTextAndNarrowTerminalsOnOneLine) {
  Terminal terminal(200);
  {
    ProgressDisplay display(4, true, terminal.file());
    for (const std::string& name : {std::string("bell\a\x1b[2Jcls\xc2\x9b"
                                                "31m.vtf"),
                                    std::string("bad\xff\xc0\x80.vtf"),
                                    std::string("\xe5\xae\xbd\xe5\xad\x97\xe5\xae\xbd.vtf")}) {
      display.bar()();
      display.bar().set_text(style(name, {.bold = true}));
      display.hold();  // a message printed in between forces a redraw
    }
    terminal.resize(20);
    display.hold();
  }
  const std::string shown = terminal.read();

  EXPECT_NE(shown.find("\x1b[1mbell??[2Jcls?31m.vtf\x1b[0m"), std::string::npos) << shown;
  EXPECT_NE(shown.find("bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.vtf"), std::string::npos);
  EXPECT_EQ(shown.find('\a'), std::string::npos);
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(shown.find('\xff'), std::string::npos);

  // Every update is one line between carriage returns; its width is what it shows.
  std::size_t updates = 0;
  std::size_t start = 0;
  std::size_t widest_after_resize = 0;
  for (std::size_t end; (end = shown.find_first_of("\r\n", start)) != std::string::npos;
       start = end + 1) {
    const std::string update = strip_styles(shown.substr(start, end - start));
    if (update.empty()) continue;
    ++updates;
    EXPECT_LE(display_width(update), 199u) << update;
    widest_after_resize = display_width(update);
  }
  EXPECT_GE(updates, 4u);
  EXPECT_EQ(widest_after_resize, 19u) << "the receipt after narrowing to 20 columns";
  EXPECT_TRUE(shown.ends_with("\x1b[0m\x1b[J\r\n")) << shown;
}

// The program as a user runs it, on corpus files copied to a scratch directory (outputs are
// written beside the inputs).

// Up to `count` small still (single-frame) textures of the corpus, copied into `directory`.
std::vector<fs::path> copy_still_textures(const fs::path& directory, std::size_t count) {
  const fs::path corpus = QUARL_CORPUS_DIR;
  std::ifstream manifest(corpus / "manifest.tsv");
  std::vector<fs::path> copies;
  std::string line;
  std::getline(manifest, line);  // the header
  while (copies.size() < count && std::getline(manifest, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (fields.size() < 11 || fields[4] != "1" || std::stol(fields[9]) > 100000) continue;
    const fs::path source = corpus / fields[10];
    copies.push_back(directory / source.filename());
    fs::copy_file(source, copies.back());
  }
  return copies;
}

// A VTF file cut short: the converter fails on it.
fs::path truncated_copy(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes(100, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(target, std::ios::binary) << bytes;
  return target;
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A private tmux server with one window of a given size running one command; the server is
// killed when the session object goes.
class TmuxSession {
 public:
  TmuxSession(const fs::path& script, int columns, int rows)
      : socket_("quarl-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions_)) {
    started_ = tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                    " " + shell_quoted("sh " + script.string())) == 0;
  }
  ~TmuxSession() { tmux("kill-server"); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }

  /// The visible pane, with its colours as escape sequences when `escapes` is set.
  std::string capture(bool escapes) const {
    const std::string command = "env -u TMUX tmux -L " + socket_ + " capture-pane -p" +
                                (escapes ? " -e" : "") + " 2>/dev/null";
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
      }
      ::pclose(pipe);
    }
    return text;
  }

  /// Waits until the pane shows `text`, polling; false when it does not within the timeout.
  bool wait_for(const std::string& text, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (capture(false).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  int tmux(const std::string& arguments) const {
    const std::string command =
        "env -u TMUX tmux -L " + socket_ + " -f /dev/null " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  static inline int sessions_ = 0;
  std::string socket_;
  bool started_ = false;
};

bool tmux_available() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

struct PaneCase {
  std::string name;
  int columns;
  std::size_t still_textures;
  bool with_broken_file;
  std::string final_line;  // the pane line that holds the bar, as a regular expression
  int status;
  std::string summary;        // the line after it, as a regular expression
  std::string after_summary;  // the lines after that, as a regular expression
};

class ProgressOnATerminal : public testing::TestWithParam<PaneCase> {};

TEST_P(ProgressOnATerminal, EndsWithTheReceiptLineInColour) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  const PaneCase& c = GetParam();
  ScratchDirectory scratch;
  const fs::path textures = scratch.directory("textures");
  const auto copies = copy_still_textures(textures, c.still_textures);
  ASSERT_EQ(copies.size(), c.still_textures);
  if (c.with_broken_file) truncated_copy(copies.front(), textures / "broken.vtf");

  const fs::path script = scratch.path() / "run.sh";
  std::ofstream(script) << shell_quoted(QUARL_BINARY) << " " << shell_quoted(textures.string())
                        << "\necho EXIT=$?\nexec sleep 600\n";
  TmuxSession session(script, c.columns, 30);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for("EXIT=", std::chrono::seconds(60))) << session.capture(false);

  const std::string pane = session.capture(false);
  EXPECT_NE(pane.find("EXIT=" + std::to_string(c.status)), std::string::npos) << pane;
  std::smatch bar;
  ASSERT_TRUE(std::regex_search(pane, bar, std::regex("(^|\n)(" + c.final_line + ")\n"))) << pane;
  // Nothing but the messages, the final line, the summary (and, after a failure, the failed
  // files again) and the shell's marker: the display left no other line behind (the directory
  // search's arrows included), and no piece of an earlier update.
  const std::string after_bar =
      pane.substr(static_cast<std::size_t>(bar.position(0) + bar.length(0)));
  EXPECT_TRUE(
      std::regex_search(after_bar, std::regex("^" + c.summary + "\n" + c.after_summary + "EXIT=")))
      << pane;
  if (!c.with_broken_file) {
    EXPECT_EQ(bar.position(0), 0) << pane;
  }
  EXPECT_EQ(pane.find(">>>>"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("<<<<"), std::string::npos) << pane;

  // tmux repeats the colours as it renders them: the borders orange, the fill purple, bold.
  const std::string coloured = session.capture(true);
  EXPECT_NE(coloured.find("38;5;172m["), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("38;5;127m=========="), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[1m"), std::string::npos) << coloured;
  if (c.with_broken_file) {
    EXPECT_NE(coloured.find("31m!"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[31mError"), std::string::npos) << coloured;
    EXPECT_NE(pane.find("Error while processing '" + (textures / "broken.vtf").string() + "': "),
              std::string::npos)
        << pane;
  }
}

const std::string kReceipt = R"( in [0-9]+\.[0-9]s \([0-9]+\.[0-9]/s\))";
const std::string kSummary = R"(Done in [0-9]+\.[0-9]s)";

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressOnATerminal,
    testing::Values(PaneCase{"EveryFileConverted", 120, 8, false,
                             R"(\[={40}\] 8/8 \[100%\])" + kReceipt, 0,
                             kSummary + R"(: 8 files converted, 8 images written)", ""},
                    // 7 of 8 done: 35 fill cells, the tip, the underflow mark and 3 blanks; the
                    // failed file is listed again below the summary.
                    PaneCase{"OneFileFailed", 120, 7, true,
                             R"(\[={35}>! {3}\] 7/8 \[88%\])" + kReceipt, 1,
                             kSummary + R"(: 7 files converted, 7 images written, 1 file failed)",
                             R"(Failed:\n  '[^\n]*/broken\.vtf'\n)"},
                    // Twenty columns: the line is cut to 19, and nothing wraps onto a second line.
                    // The summary wraps like any other text.
                    PaneCase{"NarrowTerminal", 20, 6, false, R"(\[={18})", 0, kSummary + ": 6 file",
                             "([^\n]*\n)*"}),
    [](const auto& info) { return info.param.name; });

// With standard error going to a file, the same run leaves just the receipt line and the summary
// there, plain.
TEST(ProgressInALog, IsOnePlainReceiptLine) {
  ScratchDirectory scratch;
  const fs::path textures = scratch.directory("textures");
  const auto copies = copy_still_textures(textures, 8);
  ASSERT_EQ(copies.size(), 8u);
  const fs::path log = scratch.path() / "log";
  const std::string command = shell_quoted(QUARL_BINARY) + " " + shell_quoted(textures.string()) +
                              " >/dev/null 2>" + shell_quoted(log.string()) + " </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ostringstream written;
  written << std::ifstream(log).rdbuf();
  EXPECT_EQ(written.str().find('\x1b'), std::string::npos) << written.str();
  EXPECT_EQ(written.str().find('\r'), std::string::npos) << written.str();
  EXPECT_TRUE(std::regex_match(written.str(),
                               std::regex(R"(\[={40}\] 8/8 \[100%\])" + kReceipt + "\n" + kSummary +
                                          ": 8 files converted, 8 images written\n")))
      << written.str();
}

// The time left appears once a twentieth of the items is done, failed items included, and is
// gone from the final line.
TEST(ProgressDisplay, EstimatesTheTimeLeftOnceATwentiethIsDone) {
  Terminal terminal(200);
  const auto shown_after = [&](ProgressDisplay& display) {
    { const auto redraw = display.hold(); }
    return terminal.read().find(" left") != std::string::npos;
  };
  {
    ProgressDisplay display(40, true, terminal.file());
    EXPECT_FALSE(shown_after(display));
    display.bar()();
    EXPECT_FALSE(shown_after(display));  // 1 of 40
    display.bar().failed();
    EXPECT_TRUE(shown_after(display));  // 2 of 40 done, one of them failed
  }
  EXPECT_EQ(terminal.read().find(" left"), std::string::npos);
}

// A terminal that understands no control sequence gets what a log gets: no redraws, no colours.
TEST(ProgressOfTheProgram, OnADumbTerminalIsPlainLines) {
  ScratchDirectory scratch;
  const auto copies = copy_still_textures(scratch.path(), 3);
  ASSERT_EQ(copies.size(), 3u);
  const testing_support::ScopedEnvironment dumb("TERM", "dumb");
  const auto run = run_on_terminal({QUARL_BINARY, "--num-workers", "1", scratch.path().string()},
                                   120, scratch.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  // Lines end as a terminal receives them; no line is drawn over another.
  std::string without_line_ends = run.output;
  for (std::size_t at; (at = without_line_ends.find("\r\n")) != std::string::npos;) {
    without_line_ends.erase(at, 1);
  }
  EXPECT_EQ(without_line_ends.find('\r'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Done in "), std::string::npos) << run.output;
}

// File names that hold terminal controls, invalid UTF-8 and wide characters reach the screen
// neutralised. The failures after each of them force a redraw that shows the last finished name.
TEST(ProgressOfTheProgram, ShowsHostileFileNamesHarmlessly) {
  ScratchDirectory scratch;
  const auto copies = copy_still_textures(scratch.path(), 1);
  ASSERT_EQ(copies.size(), 1u);
  const std::vector<std::string> names{"bell\a\x1b[2Jcls.vtf", "bad\xff.vtf",
                                       "\xe5\xae\xbd\xe5\xad\x97.vtf"};
  std::vector<std::string> argv{QUARL_BINARY, "--num-workers", "1"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    fs::copy_file(copies.front(), scratch.path() / names[i]);
    argv.push_back(names[i]);
    argv.push_back(
        truncated_copy(copies.front(), scratch.path() / ("broken" + std::to_string(i) + ".vtf")));
  }
  const auto run = run_on_terminal(argv, 200, scratch.path());
  EXPECT_EQ(run.status, 1);

  for (const char* shown : {"\x1b[1mbell??[2Jcls.vtf\x1b[0m", "\x1b[1mbad\xEF\xBF\xBD.vtf\x1b[0m",
                            "\x1b[1m\xe5\xae\xbd\xe5\xad\x97.vtf\x1b[0m"}) {
    EXPECT_NE(run.output.find(shown), std::string::npos) << shown << "\n" << run.output;
  }
  // No raw control from a name reaches the screen.
  EXPECT_EQ(run.output.find('\a'), std::string::npos);
  EXPECT_EQ(run.output.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(run.output.find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace quarl
