/*
 * Shows progress as one line holding a bar, a count, the elapsed time and a rate, redrawn in place
 * on a terminal. Updates made through the bar object change the display's counters or text and
 * then ask for a draw, which may be dropped if the last one was too recent. A draw composes the
 * line, cuts it to the terminal's width and writes it over the previous one. The look is built
 * from functions that return functions: a style given a length yields renderers, and a spinner
 * given a length yields a source of frames. Widths are counted in terminal columns, so text is
 * decoded as UTF-8 and style sequences count as nothing. A stream that is not a terminal gets at
 * most the closing receipt line.
 */
#include "quarl/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "quarl/cli_style.hpp"

namespace quarl {
namespace {

constexpr std::size_t kBarLength = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(66);

// Decodes one UTF-8 character at `text[i]`; invalid bytes decode as U+FFFD of length 1.
char32_t next_code_point(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  // The lead byte's high bits give the length; 0 stands for a byte that cannot start a character,
  // such as a stray continuation byte.
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                          : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shift leaves just the lead byte's payload bits. For E2 82 AC the length is 3 and the mask
  // 0x0F, so the value goes 0x02, 0x82, 0x20AC.
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3
      // 41 gives U+FFFD and then "A".
      ++i;
      return 0xFFFD;
    }
    code_point = (code_point << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return code_point;
}

// Columns a character takes: 0 for NUL, combining marks and zero-width characters, 2 for the East
// Asian and emoji ranges listed, otherwise 1. Control characters other than NUL count as 1 too.
std::size_t code_point_width(char32_t c) {
  if (c == 0) return 0;
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// Length of an SGR/CSI sequence starting at `i`, or 0.
std::size_t escape_length(const std::string& text, std::size_t i) {
  if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') return 0;
  // Parameters run until a final byte from 0x40 to 0x7E. For ESC [ 1 m the scan stops at "m" and
  // the length is 4; a sequence the text ends inside gives 0, and its ESC is then treated as an
  // ordinary character.
  std::size_t k = i + 2;
  while (k < text.size() && (text[k] < 0x40 || text[k] > 0x7E)) ++k;
  return k < text.size() ? k - i + 1 : 0;
}

// `text` cut to at most `columns` columns, style sequences kept.
std::string truncate_to_width(const std::string& text, std::size_t columns) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t escape = escape_length(text, i)) {
      out.append(text, i, escape);
      i += escape;
      continue;
    }
    const std::size_t start = i;
    const std::size_t width = code_point_width(next_code_point(text, i));
    // A two-column character that would straddle the limit is left out whole, so the result can be
    // one column short. Style sequences after the cut are lost as well, including one that would
    // end a style.
    if (used + width > columns) break;
    used += width;
    out.append(text, start, i - start);
  }
  return out;
}

std::size_t terminal_columns(std::FILE* stream) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string join(const Cells& cells) {
  std::string row;
  for (const auto& cell : cells) row += cell;
  return row;
}

std::string format_seconds(double seconds) {
  char buffer[32];
  if (seconds < 60) {
    std::snprintf(buffer, sizeof buffer, "%.1fs", seconds);
  } else {
    // Minutes are not split into hours: 3700 seconds print as 61:40.
    const auto whole = static_cast<long>(seconds);
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", whole / 60, whole % 60);
  }
  return buffer;
}

// The program's look: purple fill and arrows, orange borders, red marks.
TextStyle purple() { return {.fg = 127, .bold = true}; }
TextStyle orange() { return {.fg = 172, .bold = true}; }
TextStyle red() { return {.fg = NamedColor::red, .bold = true}; }

}  // namespace

std::size_t display_width(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t escape = escape_length(text, i)) {
      i += escape;
      continue;
    }
    width += code_point_width(next_code_point(text, i));
  }
  return width;
}

std::string terminal_safe_text(std::string_view text) {
  const std::string source(text);
  std::string out;
  for (std::size_t i = 0; i < source.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(source, i);
    // The test is on the decoded character, not on bytes, so continuation bytes from 0x80 to 0x9F
    // inside ordinary characters are left alone. Newlines, tabs and ESC become question marks.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out += '?';
    } else if (c == 0xFFFD && i - start == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(source, start, i - start);
    }
  }
  return out;
}

BarStyle bar_factory(Cell base, Cell tip, Cell background, Cell underflow, Cell overflow,
                     std::optional<Borders> borders) {
  return [=](std::size_t length, const SpinnerFactory* animation) {
    BarRenderers renderers;
    auto content = [=](bool running, double fraction) {
      if (fraction < 0) fraction = 0;
      // The extra step tells a tip in the last cell from a full bar. With 40 cells, a fraction of
      // 0.5 gives 20.5, rounded to 20 in the default mode: 19 filled cells and a tip. A fraction
      // of 1 gives 41: 40 filled cells and no tip.
      const auto n = static_cast<std::int64_t>(std::nearbyint(fraction * static_cast<double>(length + 1)));
      std::size_t fill = 0;
      std::size_t tips = 0;
      if (n > 0) {
        if (static_cast<std::size_t>(n) <= length) tips = 1;
        fill = std::min(length, static_cast<std::size_t>(n - 1));
      }
      BarContent bar;
      std::size_t marks = 0;
      // A bar that stops short is marked in the cell after the tip, or on the right border if no
      // cell is left. Fill, tip and mark together never exceed the length, so the unsigned
      // subtraction below cannot wrap.
      if (!running && fraction < 1) {
        if (fill + tips < length) {
          marks = 1;
        } else {
          bar.right_border = underflow;
        }
      }
      bar.content.insert(bar.content.end(), fill, base);
      bar.content.insert(bar.content.end(), tips, tip);
      bar.content.insert(bar.content.end(), marks, underflow);
      bar.content.insert(bar.content.end(), length - (fill + tips + marks), background);
      if (fraction > 1) bar.right_border = overflow;
      return bar;
    };
    renderers.draw_known = bordered(borders, {"|", "|"}, content);
    // The animation is called here and not kept, so the pointer need only be valid during this
    // call. A display without a total draws through draw_unknown, which is set only when an
    // animation is given.
    if (animation != nullptr) {
      auto frames = std::make_shared<FrameSource>((*animation)(length));
      auto whole = bordered(borders, {"|", "|"}, [frames](bool, double) {
        return BarContent{(*frames)(), std::nullopt};
      });
      renderers.draw_unknown = [whole](double fraction) { return whole(true, fraction); };
    }
    return renderers;
  };
}

std::function<Cells(bool, double)> bordered(
    std::optional<Borders> borders, Borders default_borders,
    std::function<BarContent(bool running, double fraction)> renderer) {
  // An empty border falls back to the default for its own side.
  const bool usable = borders && !(borders->first.empty() && borders->second.empty());
  const Cell left = usable && !borders->first.empty() ? borders->first : default_borders.first;
  const Cell right = usable && !borders->second.empty() ? borders->second : default_borders.second;
  return [=](bool running, double fraction) {
    BarContent bar = renderer(running, fraction);
    Cells row;
    row.reserve(bar.content.size() + 2);
    row.push_back(left);
    row.insert(row.end(), bar.content.begin(), bar.content.end());
    row.push_back(bar.right_border.value_or(right));
    return row;
  };
}

namespace {

// The frames of `chars` crossing `length` cells, in the order given by `right`.
std::vector<Cells> scrolling_frames(const Cell& chars, std::size_t length, bool right) {
  const std::size_t width = display_width(chars);
  std::vector<Cells> frames;
  // With 40 columns and a width of 10 there are 31 positions. Characters wider than the length
  // still get one frame, which then exceeds it, so the result is never empty.
  const std::size_t positions = length >= width ? length - width + 1 : 1;
  for (std::size_t step = 0; step < positions; ++step) {
    const std::size_t i = right ? step : positions - 1 - step;
    const std::size_t after = length >= width ? length - i - width : 0;
    Cells frame(i, " ");
    frame.push_back(chars);
    frame.insert(frame.end(), after, " ");
    frames.push_back(std::move(frame));
  }
  return frames;
}

FrameSource cycle(std::vector<Cells> frames) {
  // Copies of the returned source share this state and so advance one animation. The frames must
  // not be empty, since the index is taken modulo their number.
  auto state = std::make_shared<std::pair<std::vector<Cells>, std::size_t>>(std::move(frames), 0);
  return [state] {
    const Cells& frame = state->first[state->second];
    state->second = (state->second + 1) % state->first.size();
    return frame;
  };
}

}  // namespace

SpinnerFactory scrolling_spinner_factory(Cell chars, bool right) {
  return [=](std::optional<std::size_t> length) {
    return cycle(scrolling_frames(chars, length.value_or(2 * display_width(chars)), right));
  };
}

SpinnerFactory bouncing_spinner_factory(Cell chars_1, Cell chars_2, bool right) {
  return [=](std::optional<std::size_t> length) {
    const std::size_t natural = 2 * std::max(display_width(chars_1), display_width(chars_2));
    auto frames = scrolling_frames(chars_1, length.value_or(natural), right);
    // The way back starts at the edge where the way out ended, so the turn shows both shapes in
    // the same place.
    auto back = scrolling_frames(chars_2, length.value_or(natural), !right);
    frames.insert(frames.end(), back.begin(), back.end());
    return cycle(std::move(frames));
  };
}

class ProgressDisplay::Bar : public ProgressBar {
 public:
  // Keeps a reference to the display that owns it, so the display must stay at its address.
  explicit Bar(ProgressDisplay& display) : display_(display) {}
  void set_text(std::string text) override {
    display_.text_ = std::move(text);
    display_.draw(false);
  }
  void operator()(bool skipped) override {
    // A skipped item counts here too, so the bar can still reach its total.
    ++display_.count_;
    if (skipped) ++display_.skipped_;
    display_.draw(false);
  }

 private:
  ProgressDisplay& display_;
};

ProgressDisplay::Hold::Hold(ProgressDisplay* display) : display_(display) {
  display_->clear_line();
}

ProgressDisplay::Hold::~Hold() {
  // Forced, so that the line returns at once even if the last draw was very recent.
  if (display_ != nullptr) display_->draw(true);
}

ProgressDisplay::ProgressDisplay(std::optional<std::size_t> total, bool receipt, std::FILE* stream)
    : stream_(stream),
      terminal_(::isatty(::fileno(stream)) == 1),
      total_(total),
      receipt_(receipt),
      started_(std::chrono::steady_clock::now()),
      bar_(std::make_unique<Bar>(*this)) {
  // The look is built anew for every display: styles apply only on a POSIX terminal.
  const auto styled = [&](const char* text, const TextStyle& style) {
    return posix_tty_style(text, stream_, style);
  };
  const SpinnerFactory arrows = bouncing_spinner_factory(styled(">>>>>>>>>>", purple()),
                                                         styled("<<<<<<<<<<", purple()), true);
  const BarStyle look = bar_factory(styled("=", purple()), styled(">", purple()), " ",
                                    styled("!", red()), styled("x", red()),
                                    Borders{styled("[", orange()), styled("]", orange())});
  renderers_ = look(kBarLength, &arrows);
  draw(true);
}

ProgressDisplay::~ProgressDisplay() {
  if (receipt_) {
    // Drawn as no longer running, so a count below the total shows the underflow mark.
    const std::string line = render_line(false);
    if (terminal_) {
      std::fprintf(stream_, "\r\x1b[K%s\n", truncate_to_width(line, terminal_columns(stream_) - 1).c_str());
    } else {
      std::fprintf(stream_, "%s\n", line.c_str());
    }
  } else {
    clear_line();
  }
  std::fflush(stream_);
}

ProgressBar& ProgressDisplay::bar() { return *bar_; }

std::string ProgressDisplay::render_line(bool running) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  std::string line;
  char counter[96];
  if (total_) {
    // A total of zero counts as complete, which avoids dividing by zero.
    const double fraction = *total_ == 0 ? 1.0 : static_cast<double>(count_) / static_cast<double>(*total_);
    line = join(renderers_.draw_known(running ? renderers_.running_open : renderers_.running_closing,
                                      fraction));
    std::snprintf(counter, sizeof counter, " %zu/%zu [%.0f%%]", count_, *total_, 100.0 * fraction);
  } else {
    // Each call takes the next frame, so the animation moves only when a line is really rendered.
    line = join(renderers_.draw_unknown(0.0));
    std::snprintf(counter, sizeof counter, " %zu", count_);
  }
  line += counter;
  line += " in " + format_seconds(elapsed);
  if (elapsed > 0 && count_ > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, " (%.1f/s)", static_cast<double>(count_) / elapsed);
    line += rate;
  }
  return line;
}

void ProgressDisplay::draw(bool force) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  std::string line = render_line(true);
  // The text goes last, so a narrow terminal cuts it before the bar and the counts.
  if (!text_.empty()) line += " " + text_;
  // One column is left free so that a full line never wraps.
  const std::size_t columns = terminal_columns(stream_);
  line = truncate_to_width(line, columns > 1 ? columns - 1 : 1);
  // The reset ends a style whose own end was cut off, and the erase removes what is left of a
  // longer previous line.
  std::fprintf(stream_, "\r%s\x1b[0m\x1b[K", line.c_str());
  // The line has no newline, so a buffered stream could otherwise hold it back.
  std::fflush(stream_);
  drawn_ = true;
}

void ProgressDisplay::clear_line() {
  if (!terminal_ || !drawn_) return;
  std::fputs("\r\x1b[K", stream_);
  std::fflush(stream_);
}

}  // namespace quarl
