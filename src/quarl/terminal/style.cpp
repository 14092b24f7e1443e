/*
 * Builds strings with SGR styling, prints messages with that styling kept or stripped, and cleans,
 * measures and cuts text for a terminal line. style() only builds a string; both echo() overloads
 * pass their message through prepare(), which settles the leading reset, the line end and the
 * stripping, and then write the result out. terminal_safe_text(), display_width() and
 * truncate_to_width() walk their text with the same two scanners: escape_length() finds whole
 * control sequences and next_code_point() decodes characters. No state is kept here between calls.
 */
#include "quarl/terminal/style.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iostream>
#include <utility>

#include "quarl/terminal/console.hpp"

namespace quarl {
namespace {

// SGR parameter of each named colour as foreground; background is 10 more.
constexpr std::array<int, 17> kNamedColorCodes{30, 31, 32, 33, 34, 35, 36, 37, 39,
                                               90, 91, 92, 93, 94, 95, 96, 97};

// Each on/off attribute with its SGR parameters, in the order they are emitted.
struct Attribute {
  // A pointer to member, so that style() can handle the on/off fields in one loop.
  std::optional<bool> TextStyle::*field;
  int on;
  int off;
};
// The array's size is deduced, so a new row is enough for style() to emit another attribute. Bold
// and dim share the off code 22 because it ends both.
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
std::size_t escape_length(std::string_view text, std::size_t i);
bool is_sgr(std::string_view sequence);
char32_t next_code_point(std::string_view text, std::size_t& i);
bool is_control(char32_t c);
std::size_t code_point_width(char32_t c);

}  // namespace

std::string Color::sgr_parameters(bool background) const {
  struct Visitor {
    bool background;
    std::string operator()(NamedColor name) const {
      // The enumerator's value is the array index, so NamedColor and kNamedColorCodes must keep
      // the same order. Yellow is 3, which gives 33 as foreground and 43 as background.
      return std::to_string(kNamedColorCodes[static_cast<std::size_t>(name)] +
                            (background ? 10 : 0));
    }
    std::string operator()(std::uint8_t index) const {
      // Palette index 172 gives "38;5;172" as foreground and "48;5;172" as background.
      return (background ? "48;5;" : "38;5;") + std::to_string(index);
    }
    std::string operator()(Rgb rgb) const {
      return (background ? "48;2;" : "38;2;") + std::to_string(rgb.r) + ";" +
             std::to_string(rgb.g) + ";" + std::to_string(rgb.b);
    }
  };
  return std::visit(Visitor{background}, value_);
}

std::string style(std::string_view text, const TextStyle& style) {
  std::string out;
  if (style.fg) out += sgr(style.fg->sgr_parameters(false));
  if (style.bg) out += sgr(style.bg->sgr_parameters(true));
  for (const Attribute& attribute : kAttributes) {
    // Tests whether the field is present, not whether it is true: an absent field emits nothing,
    // while a present `false` emits the off code.
    if (const auto& value = style.*attribute.field) {
      out += sgr(std::to_string(*value ? attribute.on : attribute.off));
    }
  }
  out += text;
  if (style.reset) out += kReset;
  return out;
}

std::string posix_tty_style(std::string_view text, std::FILE* io, const TextStyle& style) {
  // fileno() needs a valid stream, so a null one is passed on as descriptor -1.
  return posix_tty_style(text, io == nullptr ? -1 : ::fileno(io), style);
}

std::string posix_tty_style(std::string_view text, int fd, const TextStyle& text_style) {
#ifdef _WIN32
  (void)fd;
  (void)text_style;
  return std::string(text);
#else
  // The parameter is called text_style here so that `style` still names the function.
  return is_terminal(fd) ? style(text, text_style) : std::string(text);
#endif
}

void echo(std::string_view message, const EchoOptions& options) {
  std::FILE* file = options.file != nullptr ? options.file : (options.err ? stderr : stdout);
  // The argument of value_or() is evaluated first, so the terminal is asked even when `color` is
  // set; the answer then goes unused.
  const bool keep_styles = options.color.value_or(is_terminal(::fileno(file)));
  write_all(file, prepare(message, options.nl, keep_styles));
}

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
      // Only a complete sequence is dropped. One cut off by the end of the text, such as ESC
      // "[31", falls through and is copied byte by byte.
      if (end < text.size() && is_final(text[end])) {
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::optional<std::size_t> terminal_columns(int fd) {
  return terminal_width(fd);
}

std::optional<std::size_t> terminal_columns(const std::ostream& out) {
  // A std::ostream does not reveal its descriptor, so the standard streams are recognised by
  // address.
  if (&out == &std::cout) return terminal_columns(STDOUT_FILENO);
  if (&out == &std::cerr || &out == &std::clog) return terminal_columns(STDERR_FILENO);
  return std::nullopt;
}

std::string terminal_safe_text(std::string_view text, bool keep_styles) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (keep_styles) {
      const std::size_t escape = escape_length(text, i);
      // The length must be tested first, because is_sgr() relies on a whole sequence. Other
      // sequences are not skipped: in ESC "[2J" the ESC becomes "?" below and "[2J" stays as plain
      // text.
      if (escape != 0 && is_sgr(text.substr(i, escape))) {
        out.append(text.substr(i, escape));
        i += escape;
        continue;
      }
    }
    const std::size_t start = i;
    // Advances `i`, so `start` has to be taken before. U+FFFD itself takes three bytes in UTF-8,
    // so getting it after a step of one byte means that decoding failed.
    const char32_t c = next_code_point(text, i);
    if (is_control(c)) {
      out += '?';
    } else if (c == 0xFFFD && i - start == 1) {
      out += "\xEF\xBF\xBD";  // an invalid byte, shown as the replacement character
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t escape = escape_length(text, i)) {
      i += escape;
      continue;
    }
    // An invalid byte decodes as U+FFFD and counts one column, the same as the replacement
    // character that terminal_safe_text() puts in its place.
    width += code_point_width(next_code_point(text, i));
  }
  return width;
}

std::string truncate_to_width(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t escape = escape_length(text, i)) {
      out.append(text.substr(i, escape));
      i += escape;
      continue;
    }
    const std::size_t start = i;
    const std::size_t width = code_point_width(next_code_point(text, i));
    // Stops before a wide character that fits only by half: with 2 columns, "a" and a wide
    // character would need 3, so only "a" is returned. A combining mark adds 0 and still joins a
    // line that is already full.
    if (used + width > columns) break;
    used += width;
    out.append(text.substr(start, i - start));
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

// Styles reach a terminal unless the user asked for plain text.
bool is_terminal(int fd) {
  return is_interactive_terminal(fd) && !plain_text_requested();
}

bool is_terminal(const std::ostream& out) {
  // A stream counts as a terminal when terminal_columns() finds a width for it, which rules out
  // every stream but the standard ones.
  return terminal_columns(out).has_value() && !plain_text_requested();
}

std::string prepare(std::string_view message, bool nl, bool keep_styles) {
  // Empty text in the default style leaves just the reset sequence. It is added before the
  // stripping below, which therefore removes it as well.
  std::string text = style("", {});
  text += message;
  if (nl) text += '\n';
  return keep_styles ? text : strip_styles(text);
}

// Flushes what the stream holds, then hands the whole message to the kernel at once, so that
// messages of different writers do not interleave within a line.
void write_all(std::FILE* file, std::string_view bytes) {
  // write() bypasses the stream's buffer, so output buffered earlier would otherwise appear after
  // this message.
  std::fflush(file);
  const int fd = ::fileno(file);
  // A stream without a descriptor can only be written through stdio.
  if (fd < 0) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    return;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // A closed or full stream has nowhere to report to.
    }
    // write() may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Length of the control sequence (ESC "[", parameter and intermediate bytes, a final byte) that
// starts at `i`, or 0 when none does.
std::size_t escape_length(std::string_view text, std::size_t i) {
  // `i` must be below text.size(). Callers take 0 to mean that the byte is an ordinary character.
  if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') return 0;
  std::size_t k = i + 2;
  while (k < text.size() && text[k] >= 0x20 && text[k] <= 0x3F) ++k;
  // For ESC "[31m" at 0, `k` stops at the "m" at index 4 and the length is 5. The shortest
  // sequence has 3 bytes.
  if (k < text.size() && text[k] >= 0x40 && text[k] <= 0x7E) return k - i + 1;
  return 0;
}

// Only colours and attributes: ESC "[" digits and separators, then "m".
bool is_sgr(std::string_view sequence) {
  // Needs at least 3 bytes: the substr() cuts off ESC "[" in front and "m" behind. ESC "[m" leaves
  // nothing between them and passes.
  return sequence.ends_with('m') &&
         sequence.substr(2, sequence.size() - 3).find_first_not_of("0123456789;:") ==
             std::string_view::npos;
}

// Decodes the UTF-8 character at `text[i]` and steps over it. An invalid, overlong or truncated
// sequence, a surrogate or a value above U+10FFFF decodes as U+FFFD and steps over one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // A lead byte matches a row when its bits under `mask` equal `value`; the bits outside the mask
  // begin the code point. `minimum` is the smallest value that needs this length, which exposes
  // overlong forms.
  struct Lead {
    std::uint8_t mask;
    std::uint8_t value;
    std::size_t length;
    char32_t minimum;
  };
  constexpr std::array<Lead, 4> kLeads{Lead{0x80, 0x00, 1, 0x0}, Lead{0xE0, 0xC0, 2, 0x80},
                                       Lead{0xF0, 0xE0, 3, 0x800}, Lead{0xF8, 0xF0, 4, 0x10000}};
  // char may be signed, so bytes from 0x80 up are made unsigned before they are masked.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  for (const Lead& lead : kLeads) {
    if ((byte(i) & lead.mask) != lead.value) continue;
    if (i + lead.length > text.size()) break;
    char32_t c = byte(i) & static_cast<std::uint8_t>(~lead.mask);
    for (std::size_t k = 1; k < lead.length; ++k) {
      // Steps over the lead byte alone, so the byte that broke the sequence is decoded afresh and
      // a valid character there is not lost.
      if ((byte(i + k) & 0xC0) != 0x80) {
        ++i;
        return 0xFFFD;
      }
      // Each continuation byte adds six bits. For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is
      // 0xE9.
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // C0 80, for example, decodes to 0, which is below the two-byte minimum of 0x80, and is
    // refused.
    if (c < lead.minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) break;
    i += lead.length;
    return c;
  }
  // Reached by a byte that matches no row, such as a stray continuation byte, by a sequence
  // running past the end and by a refused value. Stepping one byte keeps the callers' loops
  // moving.
  ++i;
  return 0xFFFD;
}

// Characters that act on the terminal or on the line instead of showing.
bool is_control(char32_t c) {
  // Besides control codes and line separators, this covers the direction marks, embeddings,
  // overrides and isolates, which can reorder the text around them.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Columns of one character: 0 for combining marks and joiners, 2 for East Asian wide and
// emoji ranges, 1 otherwise.
std::size_t code_point_width(char32_t c) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  constexpr std::array kZeroWidth{
      Range{0x0300, 0x036F}, Range{0x1AB0, 0x1AFF}, Range{0x1DC0, 0x1DFF}, Range{0x200B, 0x200D},
      Range{0x20D0, 0x20FF}, Range{0xFE00, 0xFE0F}, Range{0xFE20, 0xFE2F}};
  constexpr std::array kWide{
      Range{0x1100, 0x115F},   Range{0x2E80, 0x303E},   Range{0x3041, 0x33FF},
      Range{0x3400, 0x4DBF},   Range{0x4E00, 0x9FFF},   Range{0xA000, 0xA4CF},
      Range{0xAC00, 0xD7A3},   Range{0xF900, 0xFAFF},   Range{0xFE30, 0xFE4F},
      Range{0xFF00, 0xFF60},   Range{0xFFE0, 0xFFE6},   Range{0x1F300, 0x1F64F},
      Range{0x1F680, 0x1F6FF}, Range{0x1F900, 0x1F9FF}, Range{0x1FA70, 0x1FAFF},
      Range{0x20000, 0x3FFFD}};
  // Both ends of a range are included: U+4E00 and U+9FFF are both wide.
  const auto within = [c](const auto& ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
  };
  if (within(kZeroWidth)) return 0;
  return within(kWide) ? 2 : 1;
}

}  // namespace
}  // namespace quarl
