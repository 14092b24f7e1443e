/*
 * Turns optional, possibly negative slice bounds into a list of concrete indices, first clipping
 * them to the axis and then walking by the step.
 */
#include "quarl/core/texture/filter/index_slice.hpp"

#include "quarl/core/errors.hpp"

namespace quarl {

std::vector<std::int64_t> IndexSlice::resolve(std::int64_t length) const {
  const std::int64_t step_value = step.value_or(1);
  if (step_value == 0) throw ValueError("Slice step cannot be zero.");
  const bool forward = step_value > 0;
  // Going backward, the exclusive end must be able to lie one before index 0, so bounds are
  // clipped to -1 and length - 1. With length 5, step -2 and no bounds, first is 4 and end is -1,
  // which selects 4, 2, 0.
  const std::int64_t lower = forward ? 0 : -1;
  const std::int64_t upper = forward ? length : length - 1;
  const auto adjust = [&](std::optional<std::int64_t> bound, std::int64_t absent) {
    if (!bound) return absent;
    std::int64_t value = *bound;
    if (value < 0) value += length;
    if (value < lower) return lower;
    if (value > upper) return upper;
    return value;
  };
  const std::int64_t first = adjust(start, forward ? lower : upper);
  const std::int64_t end = adjust(stop, forward ? upper : lower);
  std::vector<std::int64_t> indices;
  // Steps are taken only while they stay short of `end`, so a huge step cannot overflow.
  for (std::int64_t i = first; forward ? i < end : i > end;) {
    indices.push_back(i);
    if (forward ? step_value >= end - i : step_value <= end - i) break;
    i += step_value;
  }
  return indices;
}

}  // namespace quarl
