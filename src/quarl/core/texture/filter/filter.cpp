/*
 * Chains filters by narrowing a list of positions in the original sequence; with no filters, every
 * texture is selected.
 */
#include "quarl/core/texture/filter/filter.hpp"

#include <numeric>

namespace quarl {

TextureCombinedFilter::TextureCombinedFilter(
    std::vector<std::unique_ptr<const TextureFilter>> filters)
    : filters_(std::move(filters)) {}

std::vector<std::size_t> TextureCombinedFilter::select(const TextureSequence& textures) const {
  std::vector<std::size_t> positions(textures.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  for (const auto& filter : filters_) {
    std::vector<std::size_t> chosen = filter->select(SelectedTextures(textures, positions));
    // A filter answers in positions of its own input: with positions {2, 5, 7}, an answer of {2,
    // 0} becomes {7, 2}.
    for (std::size_t& position : chosen) position = positions[position];
    positions = std::move(chosen);
  }
  return positions;
}

}  // namespace quarl
