// The in-memory PNG and APNG encoder behind png::write, with the row filtering choice exposed so
// that benchmarks and tests can compare the strategies.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarl/core/image/io/png/codec.hpp"
#include "quarl/core/image/pixel_array.hpp"

namespace quarl::png {

/// How rows are filtered before compression.
enum class RowFiltering {
  /// Per image, whichever of `adaptive` and `none` compresses a sample of its rows better.
  automatic,
  /// Per row, the filter type of the smallest sum of absolute differences.
  adaptive,
  /// Every row unfiltered.
  none,
};

/// The complete file that `write` would store. Errors as for `write`, except that nothing is
/// written, so no OSError.
std::vector<std::uint8_t> encode(std::span<const PixelArray* const> frames,
                                 const WriteSettings& settings,
                                 RowFiltering filtering = RowFiltering::automatic);

}  // namespace quarl::png
