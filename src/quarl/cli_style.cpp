/*
 * Wraps text in terminal escape sequences for colours and attributes, and prints messages with
 * those sequences kept or removed. Styling does not look at the destination: style() emits what it
 * is asked for, and the terminal check comes later, in echo() or in posix_tty_style(). In both
 * echo() overloads an explicit colour choice wins over that check, and both build their bytes
 * through prepare(), so they differ only in how the bytes reach the output.
 */
#include "quarl/cli_style.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <utility>

namespace quarl {
namespace {

// SGR parameter of each named colour as foreground; background is 10 more.
constexpr std::array<int, 17> kNamedColorCodes{30, 31, 32, 33, 34, 35, 36, 37, 39,
                                               90, 91, 92, 93, 94, 95, 96, 97};

// Each on/off attribute with its SGR parameters, in the order they are emitted.
struct Attribute {
  // Unset emits nothing, true emits `on` and false emits `off`, so false actively ends an
  // attribute that earlier output switched on.
  std::optional<bool> TextStyle::*field;
  int on;
  int off;
};
constexpr std::array kAttributes{
    Attribute{&TextStyle::bold, 1, 22},      Attribute{&TextStyle::dim, 2, 22},
    Attribute{&TextStyle::underline, 4, 24}, Attribute{&TextStyle::overline, 53, 55},
    Attribute{&TextStyle::italic, 3, 23},    Attribute{&TextStyle::blink, 5, 25},
    Attribute{&TextStyle::reverse, 7, 27},   Attribute{&TextStyle::strikethrough, 9, 29},
};

constexpr std::string_view kReset = "\x1b[0m";

std::string sgr(std::string_view parameters);
bool is_terminal(int fd);
bool is_terminal(const std::ostream& out);
std::string prepare(std::string_view message, bool nl, bool keep_styles);
void write_all(std::FILE* file, std::string_view bytes);

}  // namespace

std::string Color::sgr_parameters(bool background) const {
  struct Visitor {
    bool background;
    // The enumerator's value indexes the table without a range check, so the table must stay in
    // enumerator order. Value 1 gives 31, or 41 as a background.
    std::string operator()(NamedColor name) const {
      return std::to_string(kNamedColorCodes[static_cast<std::size_t>(name)] +
                            (background ? 10 : 0));
    }
    // std::to_string widens the byte to int, so 208 is written as the digits of "38;5;208" and not
    // as a character.
    std::string operator()(std::uint8_t index) const {
      return (background ? "48;5;" : "38;5;") + std::to_string(index);
    }
    std::string operator()(Rgb rgb) const {
      return (background ? "48;2;" : "38;2;") + std::to_string(rgb.r) + ";" +
             std::to_string(rgb.g) + ";" + std::to_string(rgb.b);
    }
  };
  return std::visit(Visitor{background}, value_);
}

// Each setting becomes a sequence of its own ahead of the text. A foreground with code 31 plus
// bold and reset turns "Hi" into ESC[31m ESC[1m Hi ESC[0m, without the spaces.
std::string style(std::string_view text, const TextStyle& style) {
  std::string out;
  if (style.fg) out += sgr(style.fg->sgr_parameters(false));
  if (style.bg) out += sgr(style.bg->sgr_parameters(true));
  for (const Attribute& attribute : kAttributes) {
    if (const auto& value = style.*attribute.field) {
      out += sgr(std::to_string(*value ? attribute.on : attribute.off));
    }
  }
  out += text;
  if (style.reset) out += kReset;
  return out;
}

std::string posix_tty_style(std::string_view text, std::FILE* io, const TextStyle& style) {
  // A null stream becomes descriptor -1, which is_terminal() rejects, so the text comes back
  // plain.
  return posix_tty_style(text, io == nullptr ? -1 : ::fileno(io), style);
}

std::string posix_tty_style(std::string_view text, int fd, const TextStyle& text_style) {
#ifdef _WIN32
  (void)fd;
  (void)text_style;
  return std::string(text);
#else
  return is_terminal(fd) ? style(text, text_style) : std::string(text);
#endif
}

void echo(std::string_view message, const EchoOptions& options) {
  std::FILE* file = options.file != nullptr ? options.file : (options.err ? stderr : stdout);
  const bool keep_styles = options.color.value_or(is_terminal(::fileno(file)));
  write_all(file, prepare(message, options.nl, keep_styles));
}

// Writes through the stream and not its descriptor, so a replaced stream buffer still receives the
// text.
void echo(std::ostream& out, std::string_view message, bool nl, std::optional<bool> color) {
  const bool keep_styles = color.value_or(is_terminal(out));
  const std::string text = prepare(message, nl, keep_styles);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

std::string strip_styles(std::string_view text) {
  // A control sequence: ESC "[", parameter bytes, one final letter.
  constexpr auto is_parameter = [](char c) {
    return (c >= '0' && c <= '9') || c == ';' || c == '?';
  };
  constexpr auto is_final = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && is_parameter(text[end])) ++end;
      // Only a complete sequence is skipped: in ESC[1;31mHi the scan stops at the m at index 6 and
      // copying resumes at 7. A sequence cut short or with another final byte is copied like
      // ordinary text.
      if (end < text.size() && is_final(text[end])) {
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

namespace {

std::string sgr(std::string_view parameters) {
  std::string out = "\x1b[";
  out += parameters;
  out += 'm';
  return out;
}

bool is_terminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

// A stream does not expose its descriptor, so the standard ones are recognised by address. Any
// other stream, such as a string stream, counts as no terminal.
bool is_terminal(const std::ostream& out) {
  if (&out == &std::cout) return is_terminal(STDOUT_FILENO);
  if (&out == &std::cerr || &out == &std::clog) return is_terminal(STDERR_FILENO);
  return false;
}

std::string prepare(std::string_view message, bool nl, bool keep_styles) {
  // The sequences of an empty style go ahead of the message and pass through the same stripping,
  // so plain output carries none of them.
  std::string text = style("", {});
  text += message;
  if (nl) text += '\n';
  return keep_styles ? text : strip_styles(text);
}

// Flushes what the stream holds, then hands the whole message to the kernel at once, so that
// messages of different writers do not interleave within a line.
void write_all(std::FILE* file, std::string_view bytes) {
  // Text still in the stdio buffer must go out first, or the direct write below would overtake it.
  std::fflush(file);
  const int fd = ::fileno(file);
  // Streams without a descriptor, such as memory streams, can only be written through stdio.
  if (fd < 0) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    return;
  }
  // write() may accept only part of the bytes, so the loop continues with the remainder.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // A closed or full stream has nowhere to report to.
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace
}  // namespace quarl
