// IndexSlice: an optional start, stop and step selecting indices of an axis, resolved like a
// slice: start inclusive, stop exclusive, negative values counted from the end, bounds clipped.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quarl {

struct IndexSlice {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> stop;
  std::optional<std::int64_t> step;  // never 0 when given

  /// The selected indices for an axis of `length` elements, in selection order. A step of 0 is
  /// a ValueError.
  std::vector<std::int64_t> resolve(std::int64_t length) const;

  friend bool operator==(const IndexSlice&, const IndexSlice&) = default;
};

}  // namespace quarl
