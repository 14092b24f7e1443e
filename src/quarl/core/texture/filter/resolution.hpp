// ResolutionFilter: keeps textures whose sides lie within optional bounds, optionally falling
// back to the one texture whose pixel count is closest to the bounds.
#pragma once

#include <optional>

#include "quarl/core/texture/filter/filter.hpp"

namespace quarl {

class ResolutionFilter : public TextureFilter {
 public:
  /// A ValueError "Unordered resolutions: ..." when both bounds are given and min > max.
  ResolutionFilter(std::optional<std::int64_t> min, std::optional<std::int64_t> max,
                   bool closest_as_fallback = false);

  std::vector<std::size_t> select(const TextureSequence& textures) const override;

 private:
  std::optional<std::int64_t> min_;
  std::optional<std::int64_t> max_;
  bool closest_as_fallback_;
};

}  // namespace quarl
