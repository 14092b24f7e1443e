// The textures of one file, made one at a time when asked for. A file can hold millions of tiny
// images, and a record for each, held all at once, would cost more than the file itself.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "quarl/core/texture/texture.hpp"

namespace quarl {

/// Textures by position, format-neutral: what the filters look at.
class TextureSequence {
 public:
  virtual ~TextureSequence() = default;
  virtual std::size_t size() const = 0;
  /// The record of the texture at `position` (below size()), made on request.
  virtual Texture texture(std::size_t position) const = 0;
  bool empty() const { return size() == 0; }
};

/// Some textures of a sequence, in the order of `positions` (which must outlive this view).
class SelectedTextures final : public TextureSequence {
 public:
  SelectedTextures(const TextureSequence& all, std::span<const std::size_t> positions)
      : all_(all), positions_(positions) {}
  std::size_t size() const override { return positions_.size(); }
  Texture texture(std::size_t position) const override {
    return all_.texture(positions_[position]);
  }

 private:
  const TextureSequence& all_;
  std::span<const std::size_t> positions_;
};

/// Where the textures of one file come from: each is made when it is asked for.
template <class TextureT>
class TextureSource {
 public:
  virtual ~TextureSource() = default;
  virtual std::size_t size() const = 0;
  virtual TextureT operator[](std::size_t position) const = 0;
  /// The format-neutral part alone, which a source may make more cheaply.
  virtual Texture texture(std::size_t position) const { return (*this)[position]; }
};

/// The textures of one file, in their meaningful order, as an extractor returns them: a value
/// that shares its source, and yields each texture by value.
template <class TextureT>
class Textures final : public TextureSequence {
 public:
  /// No texture.
  Textures() = default;
  /// Textures in hand.
  Textures(std::vector<TextureT> textures)
      : source_(std::make_shared<const InHand>(std::move(textures))) {}
  explicit Textures(std::shared_ptr<const TextureSource<TextureT>> source)
      : source_(std::move(source)) {}

  std::size_t size() const override { return source_ ? source_->size() : 0; }
  TextureT operator[](std::size_t position) const { return (*source_)[position]; }
  TextureT front() const { return (*this)[0]; }
  TextureT back() const { return (*this)[size() - 1]; }
  Texture texture(std::size_t position) const override { return source_->texture(position); }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TextureT;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    TextureT operator*() const { return (*textures_)[position_]; }
    iterator& operator++() {
      ++position_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++position_;
      return before;
    }
    bool operator==(const iterator& other) const { return position_ == other.position_; }

   private:
    friend class Textures;
    iterator(const Textures* textures, std::size_t position)
        : textures_(textures), position_(position) {}
    const Textures* textures_ = nullptr;
    std::size_t position_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  class InHand final : public TextureSource<TextureT> {
   public:
    explicit InHand(std::vector<TextureT> textures) : textures_(std::move(textures)) {}
    std::size_t size() const override { return textures_.size(); }
    TextureT operator[](std::size_t position) const override { return textures_[position]; }

   private:
    std::vector<TextureT> textures_;
  };

  std::shared_ptr<const TextureSource<TextureT>> source_;
};

}  // namespace quarl
