// ImageSequence: the images of one output file, made one at a time when asked for. An animation
// of a hundred thousand frames never holds all its images, let alone all their pixels, at once.
#pragma once

#include <cstddef>
#include <span>

#include "quarl/core/image/image.hpp"

namespace quarl {

/// The images of one output file, in order. Each is made when it is asked for, with its pixels
/// still deferred; whoever asks decides how long it lives.
class ImageSequence {
 public:
  virtual ~ImageSequence() = default;
  virtual std::size_t size() const = 0;
  /// The image at `index` (below size()). Asking twice may give two objects.
  virtual AnyImage operator[](std::size_t index) const = 0;
  bool empty() const { return size() == 0; }
};

/// The sequence of images that are already in hand.
class ImageSpan final : public ImageSequence {
 public:
  ImageSpan(std::span<const AnyImage> images) : images_(images) {}
  std::size_t size() const override { return images_.size(); }
  AnyImage operator[](std::size_t index) const override { return images_[index]; }

 private:
  std::span<const AnyImage> images_;
};

}  // namespace quarl
