/*
 * Checks how styled text is built, written and stripped. style() wraps text in ANSI escape
 * sequences, while echo() and posix_tty_style() keep or drop styling depending on the stream they
 * are given. Pipe and Terminal supply the two kinds of stream, each a writable FILE paired with a
 * non-blocking descriptor from which the test reads the output back. The driver messages are then
 * compared with and without their sequences.
 */
#include "quarl/cli_style.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "quarl/cli/messages.hpp"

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

// A number selects the palette form, so 172 gives 38;5;172, whereas a named colour gives a short
// code such as 33. An attribute set to false differs from one left unset: bold = false emits the
// off code 22, unset emits nothing. Even an empty style ends with the reset unless reset is false.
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

// Reads whatever is waiting on a descriptor.
std::string drain(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(n));
    // A short read means nothing more is waiting. After an exactly full buffer the loop reads
    // again, and that read ends it with 0 or, on these non-blocking descriptors, with -1.
    if (static_cast<std::size_t>(n) < buffer.size()) break;
  }
  return text;
}

// A pipe whose read end does not block once drained.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
    write_ = ::fdopen(fds[1], "w");
  }
  ~Pipe() {
    // fdopen handed the write descriptor to the FILE, so fclose closes it too; only the read end
    // is closed by descriptor.
    std::fclose(write_);
    ::close(read_fd_);
  }
  std::FILE* file() const { return write_; }
  // A FILE on a pipe is buffered by default, so text arrives here only after a flush. The tests
  // read while the FILE is still open and so depend on echo flushing.
  std::string read() const { return drain(read_fd_); }

 private:
  int read_fd_;
  std::FILE* write_;
};

// A pseudo-terminal: what is written to the slave side shows up on the master side.
class Terminal {
 public:
  Terminal() {
    if (::openpty(&master_, &slave_fd_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty");
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    // From here on slave_fd_ belongs to slave_, and closing the FILE closes it; a separate close
    // would hit it twice.
    slave_ = ::fdopen(slave_fd_, "w");
  }
  ~Terminal() {
    std::fclose(slave_);
    ::close(master_);
  }
  std::FILE* file() const { return slave_; }
  std::string read() const { return drain(master_); }

 private:
  int master_;
  int slave_fd_;
  std::FILE* slave_;
};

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
  // Only the beginning is compared, because a terminal's output processing may turn the final
  // newline into a carriage return and a newline.
  EXPECT_TRUE(shown.starts_with("\x1b[0m\x1b[33mWarning\x1b[0m: x")) << shown;
}

TEST(Echo, ColorArgumentOverridesTheTerminalCheck) {
  Pipe pipe;
  // An explicit color wins in both directions: true keeps the sequences in a pipe, false removes
  // them on a terminal.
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

TEST(StripStyles, RemovesControlSequencesOnly) {
  // Removal is not limited to colours: the erase sequence \x1b[2K goes as well. "[b]" has no
  // escape byte before it and stays, as does the final escape byte, which starts no complete
  // sequence.
  EXPECT_EQ(strip_styles("\x1b[38;5;172m\x1b[1mA\x1b[0m [b] \x1b[2K\x1b"), "A [b] \x1b");
}

TEST(DriverMessages, ReadAsTheirPiecesWithStyledKeywords) {
  // The stripped text pins the wording, and the styled text pins which words carry a style.
  EXPECT_EQ(strip_styles(compression_control_warning("tga")),
            "Warning: Format tga does not support compression control.");
  EXPECT_EQ(compression_control_warning("tga"),
            "\x1b[33mWarning\x1b[0m: Format \x1b[1mtga\x1b[0m does not support compression "
            "control.");
  EXPECT_EQ(strip_styles(overwrite_warning("'/in/a.vtf'")),
            "Warning: During processing of '/in/a.vtf', an output file was written to multiple "
            "times. This can be avoided by using extraction filters. This message will be shown "
            "only once.");
  // The failure text already ends in a newline, and the message must end in just that one.
  EXPECT_EQ(file_error_message("'/in/a.vtf'", "ValueError: bad\n"),
            "\x1b[31mError\x1b[0m while processing \x1b[1m'/in/a.vtf'\x1b[0m: ValueError: bad\n");
  EXPECT_NE(no_file_written_warning().find("\x1b[1m--always-write\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace quarl
