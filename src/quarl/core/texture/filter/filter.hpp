// TextureFilter: selects textures of a file. Filters only look at the format-neutral Texture, so
// they report the positions of the selected textures and the call maps them onto any texture type.
// Every filter takes time in proportion to the textures it is given (and the indices it selects),
// whatever their number: a file may hold millions.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "quarl/core/texture/textures.hpp"

namespace quarl {

class TextureFilter {
 public:
  virtual ~TextureFilter() = default;

  /// Positions in `textures` of the selected textures, in output order.
  virtual std::vector<std::size_t> select(const TextureSequence& textures) const = 0;

  /// The selected textures, in output order.
  template <class TextureT>
  std::vector<TextureT> operator()(const std::vector<TextureT>& textures) const {
    static_assert(std::is_base_of_v<Texture, TextureT>, "a filter selects textures");
    const InHand<TextureT> all(textures);
    std::vector<TextureT> selected;
    for (std::size_t position : select(all)) selected.push_back(textures[position]);
    return selected;
  }

 private:
  template <class TextureT>
  class InHand final : public TextureSequence {
   public:
    explicit InHand(const std::vector<TextureT>& textures) : textures_(textures) {}
    std::size_t size() const override { return textures_.size(); }
    Texture texture(std::size_t position) const override { return textures_[position]; }

   private:
    const std::vector<TextureT>& textures_;
  };
};

/// Applies its filters in list order, each to the previous one's output.
class TextureCombinedFilter : public TextureFilter {
 public:
  explicit TextureCombinedFilter(std::vector<std::unique_ptr<const TextureFilter>> filters);
  const std::vector<std::unique_ptr<const TextureFilter>>& filters() const { return filters_; }
  std::vector<std::size_t> select(const TextureSequence& textures) const override;

 private:
  std::vector<std::unique_ptr<const TextureFilter>> filters_;
};

}  // namespace quarl
