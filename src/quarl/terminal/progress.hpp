// The progress display on standard error: a pure bar renderer (cells in, cells out) and a small
// display around it that redraws in place on a terminal and stays silent elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarl {

/// A cell is a short text occupying one column (a spinner's text occupies its own width),
/// possibly wrapped in style sequences.
using Cell = std::string;
using Cells = std::vector<Cell>;
using Borders = std::pair<Cell, Cell>;

/// Content cells of a bar, and a cell that replaces its right border when set.
struct BarContent {
  Cells content;
  std::optional<Cell> right_border;
};

/// Yields the next frame of an endless animation.
using FrameSource = std::function<Cells()>;
/// Builds an animation for a given length in cells (absent: the animation's natural length).
using SpinnerFactory = std::function<FrameSource(std::optional<std::size_t> length)>;

/// What a bar style provides for a given bar length.
struct BarRenderers {
  /// The whole row (borders included) for a known total.
  std::function<Cells(bool running, double fraction)> draw_known;
  /// Values of the running flag for an open and for a closing display.
  bool running_open = true;
  bool running_closing = false;
  /// The whole row for a display without a total; empty when no animation was given.
  std::function<Cells(double fraction)> draw_unknown;
};

using BarStyle = std::function<BarRenderers(std::size_t length, const SpinnerFactory* animation)>;

/// The bar style from its cells: fill, tip, background, the underflow mark (a display that
/// closes short of its total) and the overflow mark, and optional borders.
BarStyle bar_factory(Cell base, Cell tip, Cell background, Cell underflow, Cell overflow,
                     std::optional<Borders> borders = std::nullopt);

/// Wraps a content renderer into one producing the whole row: left border, content, then the
/// right-border override or the right border. Missing borders come from `default_borders`.
std::function<Cells(bool, double)> bordered(
    std::optional<Borders> borders, Borders default_borders,
    std::function<BarContent(bool running, double fraction)> renderer);

/// `chars` moving across the bar, to the right unless `right` is false.
SpinnerFactory scrolling_spinner_factory(Cell chars, bool right = true);
/// `chars_1` scrolling one way, then `chars_2` the other way, repeated.
SpinnerFactory bouncing_spinner_factory(Cell chars_1, Cell chars_2, bool right = true);

/// The handle of an open display: the text beside the bar, and advancing the count.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void set_text(std::string text) = 0;
  /// Advances the count by one; `skipped` tells the display that the item did no work.
  virtual void operator()(bool skipped = false) = 0;
  /// Counts an item that failed: it fills no cell, but it is done, for the time left.
  virtual void failed() = 0;
};

/// An open progress display on standard error, open for the object's lifetime.
/// On a terminal it redraws its one line in place at most ~15 times a second, from the calling
/// thread only (no helper thread, so forking workers is always safe); elsewhere it draws nothing
/// but, when `receipt` is set, the final receipt line.
class ProgressDisplay {
 public:
  /// Keeps the display's line clear while a message is printed, and redraws it afterwards.
  class Hold {
   public:
    Hold() = default;
    explicit Hold(ProgressDisplay* display);
    ~Hold();
    Hold(Hold&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;

   private:
    ProgressDisplay* display_ = nullptr;
  };

  /// `total` absent: the bouncing animation instead of a filling bar.
  ProgressDisplay(std::optional<std::size_t> total, bool receipt = true,
                  std::FILE* stream = stderr);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  ProgressBar& bar();
  Hold hold() { return Hold(this); }

 private:
  class Bar;
  void draw(bool force);
  void clear_line();
  std::string render_line(bool running);
  void write(const std::string& bytes);

  std::FILE* stream_;
  bool terminal_;
  std::optional<std::size_t> total_;
  bool receipt_;
  BarRenderers renderers_;
  std::size_t count_ = 0;
  std::size_t skipped_ = 0;
  std::size_t failed_ = 0;
  std::string text_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  std::unique_ptr<Bar> bar_;
};

}  // namespace quarl
