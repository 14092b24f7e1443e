// Terminal styling and the one printing routine of every message: ECMA-48 SGR sequences, kept
// only where a person can see them (an interactive terminal), never in files or pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace quarl {

/// The eight basic terminal colours, their bright forms, and the terminal's default colour.
enum class NamedColor : std::uint8_t {
  black,
  red,
  green,
  yellow,
  blue,
  magenta,
  cyan,
  white,
  reset,
  bright_black,
  bright_red,
  bright_green,
  bright_yellow,
  bright_blue,
  bright_magenta,
  bright_cyan,
  bright_white,
};

/// A 24-bit colour.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

/// A colour by name, by index in the 256-colour palette, or as RGB.
/// Converts implicitly so that styles read `{.fg = NamedColor::yellow}` or `{.fg = 172}`.
class Color {
 public:
  constexpr Color(NamedColor name) : value_(name) {}  // NOLINT
  constexpr Color(int palette_index)
      : value_(static_cast<std::uint8_t>(palette_index)) {}  // NOLINT
  constexpr Color(Rgb rgb) : value_(rgb) {}                  // NOLINT

  /// The SGR parameters for this colour as foreground (or background).
  std::string sgr_parameters(bool background) const;

 private:
  std::variant<NamedColor, std::uint8_t, Rgb> value_;
};

/// The attributes of one styled text; absent attributes are not touched, `false` turns one off.
/// The reset at the end is on unless switched off.
struct TextStyle {
  std::optional<Color> fg{};
  std::optional<Color> bg{};
  std::optional<bool> bold{};
  std::optional<bool> dim{};
  std::optional<bool> underline{};
  std::optional<bool> overline{};
  std::optional<bool> italic{};
  std::optional<bool> blink{};
  std::optional<bool> reverse{};
  std::optional<bool> strikethrough{};
  bool reset = true;
};

/// The text wrapped in SGR sequences: colours first, then the attributes, the text, and the reset
/// sequence. Always styles; messages are built from such pieces and `echo` decides what is shown.
std::string style(std::string_view text, const TextStyle& style = {});

/// Like `style`, but only on POSIX systems when `io` is an interactive terminal (asked at every
/// call); otherwise the text unchanged. For output that bypasses `echo`, such as progress text.
std::string posix_tty_style(std::string_view text, std::FILE* io, const TextStyle& style = {});
std::string posix_tty_style(std::string_view text, int fd, const TextStyle& style = {});

/// Where and how `echo` prints: to `file`, or to standard output (standard error with `err`);
/// with a line end when `nl`; styling kept or removed as `color` says, and when absent kept only
/// on an interactive terminal.
struct EchoOptions {
  std::FILE* file = nullptr;
  bool nl = true;
  bool err = false;
  std::optional<bool> color{};
};

/// Prints one message in one write, preceded by the reset sequence so that it starts from plain
/// attributes. Where styling is removed, the reset goes too: a pipe never sees an escape.
void echo(std::string_view message, const EchoOptions& options = {});

/// The same for a stream: std::cout and std::cerr/std::clog are asked whether they are terminals;
/// any other stream is treated as a file.
void echo(std::ostream& out, std::string_view message, bool nl = true,
          std::optional<bool> color = std::nullopt);

/// The text without any SGR (or other CSI) sequence.
std::string strip_styles(std::string_view text);

/// Columns of the terminal that `fd` writes to; absent when it is not a terminal.
std::optional<std::size_t> terminal_columns(int fd);
/// The same for std::cout and std::cerr/std::clog; absent for any other stream.
std::optional<std::size_t> terminal_columns(const std::ostream& out);

/// `text` made safe for a terminal line: control characters (C0, DEL, C1, and the Unicode line
/// separators and direction overrides) become "?", invalid UTF-8 bytes the replacement character,
/// so that a file name can never move the cursor, reorder the line or change colours. With
/// `keep_styles`, well-formed SGR sequences are kept and only the rest is neutralised.
std::string terminal_safe_text(std::string_view text, bool keep_styles = false);

/// Columns a text occupies on a terminal, style sequences excluded (wide characters count two).
std::size_t display_width(std::string_view text);

/// `text` cut to at most `columns` columns, never within a character; style sequences are kept.
std::string truncate_to_width(std::string_view text, std::size_t columns);

}  // namespace quarl
