// TIFF's horizontal predictor: each sample stored as its difference from the same channel of the
// pixel to its left, which makes smooth rows compress far better.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl::tiff {

/// Writes the differences of one row of `count` samples, `stride` samples per pixel, to `out`
/// (wrapping around as unsigned samples do); the first pixel passes unchanged. `in` and `out`
/// must not overlap.
void difference_row(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    std::size_t stride);
void difference_row(const std::uint16_t* in, std::uint16_t* out, std::size_t count,
                    std::size_t stride);

}  // namespace quarl::tiff
