// TextureFilter: selects textures of a file. Filters only look at the format-neutral Texture, so
// they report the positions of the selected textures and the call maps them onto any texture type.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "quarl/core/texture/texture.hpp"

namespace quarl {

class TextureFilter {
 public:
  virtual ~TextureFilter() = default;

  /// Positions in `textures` of the selected textures, in output order.
  virtual std::vector<std::size_t> select(std::span<const Texture* const> textures) const = 0;

  /// The selected textures, in output order.
  template <class TextureT>
  requires std::is_base_of_v<Texture, TextureT> std::vector<TextureT>
  operator()(const std::vector<TextureT>& textures) const {
    std::vector<const Texture*> views;
    views.reserve(textures.size());
    for (const auto& texture : textures) views.push_back(&texture);
    std::vector<TextureT> selected;
    for (std::size_t position : select(views)) selected.push_back(textures[position]);
    return selected;
  }
};

/// Applies its filters in list order, each to the previous one's output.
class TextureCombinedFilter : public TextureFilter {
 public:
  explicit TextureCombinedFilter(std::vector<std::unique_ptr<const TextureFilter>> filters);
  const std::vector<std::unique_ptr<const TextureFilter>>& filters() const { return filters_; }
  std::vector<std::size_t> select(std::span<const Texture* const> textures) const override;

 private:
  std::vector<std::unique_ptr<const TextureFilter>> filters_;
};

}  // namespace quarl
