#include "quarl/core/texture/filter/resolution.hpp"

#include <map>
#include <numeric>
#include <string>

#include "quarl/core/errors.hpp"

namespace quarl {

ResolutionFilter::ResolutionFilter(std::optional<std::int64_t> min, std::optional<std::int64_t> max,
                                   bool closest_as_fallback)
    : min_(min), max_(max), closest_as_fallback_(closest_as_fallback) {
  if (min_ && max_ && *min_ > *max_) {
    throw ValueError("Unordered resolutions: min = " + std::to_string(*min_) +
                     " <= max = " + std::to_string(*max_));
  }
}

std::vector<std::size_t> ResolutionFilter::select(std::span<const Texture* const> textures) const {
  std::vector<std::size_t> matches;
  if (!min_ && !max_) {
    matches.resize(textures.size());
    std::iota(matches.begin(), matches.end(), std::size_t{0});
    return matches;
  }
  const auto within = [&](std::int64_t side) {
    return (!min_ || side >= *min_) && (!max_ || side <= *max_);
  };
  for (std::size_t position = 0; position < textures.size(); ++position) {
    if (within(textures[position]->width) && within(textures[position]->height)) {
      matches.push_back(position);
    }
  }
  if (!matches.empty() || !closest_as_fallback_ || textures.empty()) return matches;

  // The fallback compares pixel counts: the target is min * max, or a single bound squared.
  const auto first_nonzero = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (a && *a != 0) return *a;
    if (b && *b != 0) return *b;
    return std::int64_t{0};
  };
  const std::int64_t target = first_nonzero(min_, max_) * first_nonzero(max_, min_);
  std::map<std::int64_t, std::size_t> last_by_distance;
  for (std::size_t position = 0; position < textures.size(); ++position) {
    const std::int64_t pixels = textures[position]->width * textures[position]->height;
    last_by_distance[pixels > target ? pixels - target : target - pixels] = position;
  }
  return {last_by_distance.begin()->second};
}

}  // namespace quarl
