// PNG row filtering: the five filter types, and the choice per row by the minimum sum of
// absolute differences, the heuristic that libpng applies by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarl::png {

/// The filter type byte that starts every row of PNG image data.
enum class FilterType : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

/// Filters the rows of one image in order. It keeps the previous unfiltered row, which every
/// filter but none and sub predicts from, so rows must be given top to bottom.
class RowFilterer {
 public:
  /// `row_bytes`: bytes per unfiltered row; `pixel_bytes`: bytes per pixel (1 to 8), the distance
  /// at which sub, average and paeth find the left neighbour.
  RowFilterer(std::size_t row_bytes, std::size_t pixel_bytes);

  /// Where to put the next unfiltered row (`row_bytes` bytes) before filtering it.
  std::uint8_t* row() noexcept { return current_; }

  /// Writes the row last put into `row()` to `out` as 1 + row_bytes bytes (filter type, then
  /// the filtered samples), filtered with the type of the smallest cost, and makes it the
  /// previous row.
  void filter_adaptive(std::uint8_t* out);
  /// The same with filter type none.
  void filter_none(std::uint8_t* out);

  /// Restarts at the top of an image (the row above the first is all zero).
  void reset();

 private:
  void advance();

  std::size_t row_bytes_;
  std::size_t pixel_bytes_;
  // Two rows, each preceded by zero padding so that the left neighbours of the first pixel read
  // as zero without a branch.
  std::unique_ptr<std::uint8_t[]> storage_;
  std::uint8_t* current_;
  std::uint8_t* previous_;
};

}  // namespace quarl::png
