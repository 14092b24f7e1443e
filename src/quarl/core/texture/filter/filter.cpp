#include "quarl/core/texture/filter/filter.hpp"

#include <numeric>

namespace quarl {

TextureCombinedFilter::TextureCombinedFilter(
    std::vector<std::unique_ptr<const TextureFilter>> filters)
    : filters_(std::move(filters)) {}

std::vector<std::size_t> TextureCombinedFilter::select(
    std::span<const Texture* const> textures) const {
  std::vector<std::size_t> positions(textures.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  for (const auto& filter : filters_) {
    std::vector<const Texture*> current;
    current.reserve(positions.size());
    for (std::size_t position : positions) current.push_back(textures[position]);
    std::vector<std::size_t> next;
    for (std::size_t chosen : filter->select(current)) next.push_back(positions[chosen]);
    positions = std::move(next);
  }
  return positions;
}

}  // namespace quarl
