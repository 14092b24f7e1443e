#include "quarl/core/texture/filter/resolution.hpp"

#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Wide enough for the product of any two 64-bit sides and the difference of two such products.
__extension__ typedef __int128 Wide;

}  // namespace

ResolutionFilter::ResolutionFilter(std::optional<std::int64_t> min, std::optional<std::int64_t> max,
                                   bool closest_as_fallback)
    : min_(min), max_(max), closest_as_fallback_(closest_as_fallback) {
  if (min_ && max_ && *min_ > *max_) {
    throw ValueError("Unordered resolutions: min = " + std::to_string(*min_) +
                     " <= max = " + std::to_string(*max_));
  }
}

std::vector<std::size_t> ResolutionFilter::select(const TextureSequence& textures) const {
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
    const Texture texture = textures.texture(position);
    if (within(texture.width) && within(texture.height)) matches.push_back(position);
  }
  if (!matches.empty() || !closest_as_fallback_ || textures.empty()) return matches;

  // The fallback compares pixel counts: the target is min * max, or a single bound squared.
  // Products of two 64-bit sides need 128 bits: a bound of 3037000500 squared does not fit in 64.
  const auto first_nonzero = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (a && *a != 0) return *a;
    if (b && *b != 0) return *b;
    return std::int64_t{0};
  };
  const Wide target = Wide{first_nonzero(min_, max_)} * first_nonzero(max_, min_);
  std::optional<std::pair<Wide, std::size_t>> closest;  // the smallest distance, its last texture
  for (std::size_t position = 0; position < textures.size(); ++position) {
    const Texture texture = textures.texture(position);
    const Wide pixels = Wide{texture.width} * texture.height;
    const Wide distance = pixels > target ? pixels - target : target - pixels;
    if (!closest || distance <= closest->first) closest.emplace(distance, position);
  }
  return {closest->second};
}

}  // namespace quarl
