#include "quarl/terminal/progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "quarl/terminal/console.hpp"
#include "quarl/terminal/style.hpp"

namespace quarl {
namespace {

constexpr std::size_t kBarLength = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(66);
// The time left is shown once 1 / kEstimateAfter of the items are done.
constexpr std::size_t kEstimateAfter = 20;
// Any fraction above 1 gives a full bar; capping it keeps the cell count in range.
constexpr double kFractionCap = 2.0;

std::string join(const Cells& cells);
std::string format_seconds(double seconds);
std::vector<Cells> scrolling_frames(const Cell& chars, std::size_t length, bool right);
FrameSource cycle(std::vector<Cells> frames);
std::string rewritten_row(std::string_view line, char end);

// The program's look: purple fill and arrows, orange borders, red marks.
constexpr TextStyle kPurple{.fg = 127, .bold = true};
constexpr TextStyle kOrange{.fg = 172, .bold = true};
constexpr TextStyle kRed{.fg = NamedColor::red, .bold = true};

}  // namespace

BarStyle bar_factory(Cell base, Cell tip, Cell background, Cell underflow, Cell overflow,
                     std::optional<Borders> borders) {
  return [=](std::size_t length, const SpinnerFactory* animation) {
    BarRenderers renderers;
    auto content = [=](bool running, double fraction) {
      if (!(fraction >= 0)) fraction = 0;  // negative, or not a number
      // Rounded half to even, as the default floating-point rounding mode does.
      const auto n = static_cast<std::int64_t>(
          std::nearbyint(std::min(fraction, kFractionCap) * static_cast<double>(length + 1)));
      std::size_t fill = 0;
      std::size_t tips = 0;
      if (n > 0) {
        if (static_cast<std::size_t>(n) <= length) tips = 1;
        fill = std::min(length, static_cast<std::size_t>(n - 1));
      }
      BarContent bar;
      std::size_t marks = 0;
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

SpinnerFactory scrolling_spinner_factory(Cell chars, bool right) {
  return [=](std::optional<std::size_t> length) {
    return cycle(scrolling_frames(chars, length.value_or(2 * display_width(chars)), right));
  };
}

SpinnerFactory bouncing_spinner_factory(Cell chars_1, Cell chars_2, bool right) {
  return [=](std::optional<std::size_t> length) {
    const std::size_t natural = 2 * std::max(display_width(chars_1), display_width(chars_2));
    auto frames = scrolling_frames(chars_1, length.value_or(natural), right);
    auto back = scrolling_frames(chars_2, length.value_or(natural), !right);
    frames.insert(frames.end(), back.begin(), back.end());
    return cycle(std::move(frames));
  };
}

class ProgressDisplay::Bar : public ProgressBar {
 public:
  explicit Bar(ProgressDisplay& display) : display_(display) {}
  void set_text(std::string text) override {
    // Whatever the caller passes, nothing but colours reaches the terminal.
    display_.text_ = terminal_safe_text(text, true);
    display_.draw(false);
  }
  void operator()(bool skipped) override {
    ++display_.count_;
    if (skipped) ++display_.skipped_;
    display_.draw(false);
  }
  void failed() override {
    ++display_.failed_;
    display_.draw(false);
  }

 private:
  ProgressDisplay& display_;
};

ProgressDisplay::Hold::Hold(ProgressDisplay* display) : display_(display) {
  display_->clear_line();
}

ProgressDisplay::Hold::~Hold() {
  if (display_ != nullptr) display_->draw(true);
}

ProgressDisplay::ProgressDisplay(std::optional<std::size_t> total, bool receipt, std::FILE* stream)
    : stream_(stream),
      // A dumb terminal cannot redraw a line in place: it gets the display of a pipe.
      terminal_(terminal_columns(::fileno(stream)).has_value() && !dumb_terminal()),
      total_(total),
      receipt_(receipt),
      started_(std::chrono::steady_clock::now()),
      bar_(std::make_unique<Bar>(*this)) {
  // The look is built anew for every display: styles apply only on a POSIX terminal.
  const auto styled = [&](const char* text, const TextStyle& style) {
    return posix_tty_style(text, stream_, style);
  };
  const SpinnerFactory arrows =
      bouncing_spinner_factory(styled(">>>>>>>>>>", kPurple), styled("<<<<<<<<<<", kPurple), true);
  const BarStyle look =
      bar_factory(styled("=", kPurple), styled(">", kPurple), " ", styled("!", kRed),
                  styled("x", kRed), Borders{styled("[", kOrange), styled("]", kOrange)});
  renderers_ = look(kBarLength, &arrows);
  draw(true);
}

ProgressDisplay::~ProgressDisplay() {
  if (!receipt_) {
    clear_line();
  } else if (terminal_) {
    const std::size_t columns = terminal_columns(::fileno(stream_)).value_or(80);
    write(rewritten_row(truncate_to_width(render_line(false), columns - 1), '\n'));
  } else {
    write(render_line(false) + "\n");
  }
}

ProgressBar& ProgressDisplay::bar() {
  return *bar_;
}

// The row of cells, then the counter, the elapsed time and the rate of items that did work.
std::string ProgressDisplay::render_line(bool running) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  std::string line;
  char counter[96];
  if (total_) {
    const double fraction =
        *total_ == 0 ? 1.0 : static_cast<double>(count_) / static_cast<double>(*total_);
    line = join(renderers_.draw_known(
        running ? renderers_.running_open : renderers_.running_closing, fraction));
    std::snprintf(counter, sizeof counter, " %zu/%zu [%.0f%%]", count_, *total_, 100.0 * fraction);
  } else {
    line = join(renderers_.draw_unknown(0.0));
    std::snprintf(counter, sizeof counter, " %zu", count_);
  }
  line += counter;
  line += " in " + format_seconds(elapsed);
  const std::size_t worked = count_ - skipped_;
  if (elapsed > 0 && worked > 0) {
    char rate[48];
    std::snprintf(rate, sizeof rate, " (%.1f/s)", static_cast<double>(worked) / elapsed);
    line += rate;
  }
  // The time left, from the pace so far, once a twentieth of the items gives a pace worth
  // projecting.
  const std::size_t done = count_ + failed_;
  if (running && total_ && done < *total_ && done * kEstimateAfter >= *total_ && done > 0) {
    const double left = elapsed * static_cast<double>(*total_ - done) / static_cast<double>(done);
    line += ", " + format_seconds(left) + " left";
  }
  return line;
}

void ProgressDisplay::draw(bool force) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  std::string line = render_line(true);
  if (!text_.empty()) line += " " + text_;
  // One column stays free so that the line never wraps at the terminal's width now. The cursor
  // goes back to the start of the line: should the terminal shrink and rewrap the line before the
  // next update, the cursor then sits above the wrapped pieces, and erasing from it to the end of
  // the screen leaves none of them behind (nothing below the display is the user's).
  const std::size_t columns = terminal_columns(::fileno(stream_)).value_or(80);
  write(rewritten_row(truncate_to_width(line, columns - 1), '\r'));
  drawn_ = true;
}

void ProgressDisplay::clear_line() {
  if (!terminal_ || !drawn_) return;
  write("\r\x1b[J");
}

// One write for the whole update, so the terminal never shows half a line.
void ProgressDisplay::write(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  std::fflush(stream_);
}

namespace {

std::string join(const Cells& cells) {
  std::string row;
  for (const auto& cell : cells) row += cell;
  return row;
}

// "4.2s" under a minute, then "m:ss", then "h:mm:ss".
std::string format_seconds(double seconds) {
  char buffer[48];
  if (seconds < 60) {
    std::snprintf(buffer, sizeof buffer, "%.1fs", seconds);
  } else {
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600) {
      std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    } else {
      std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                    whole % 60);
    }
  }
  return buffer;
}

// The frames of `chars` crossing `length` cells, in the order given by `right`.
std::vector<Cells> scrolling_frames(const Cell& chars, std::size_t length, bool right) {
  const std::size_t width = display_width(chars);
  std::vector<Cells> frames;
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
  auto state = std::make_shared<std::pair<std::vector<Cells>, std::size_t>>(std::move(frames), 0);
  return [state] {
    const Cells& frame = state->first[state->second];
    state->second = (state->second + 1) % state->first.size();
    return frame;
  };
}

// The display's row drawn anew: from the start of the row, the line, plain attributes again, the
// rest of the screen erased, then `end`.
std::string rewritten_row(std::string_view line, char end) {
  constexpr std::string_view kReset = "\x1b[0m\x1b[J";
  std::string row;
  row.reserve(line.size() + kReset.size() + 2);
  row += '\r';
  row += line;
  row += kReset;
  row += end;
  return row;
}

}  // namespace
}  // namespace quarl
