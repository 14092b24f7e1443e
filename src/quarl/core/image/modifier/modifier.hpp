// ImageModifier: turns one image into another, deferring all pixel work. A modifier that changes
// nothing returns the very image it was given; one that changes something returns a plain Image.
#pragma once

#include "quarl/core/image/image.hpp"

namespace quarl {

/// The shape of every image modifier. Modifiers hold only their construction settings, so one
/// object serves every image of every input file.
class ImageModifier {
 public:
  virtual ~ImageModifier() = default;

  /// The modified image: `image` itself, or a new Image whose pixels are computed when first
  /// requested.
  virtual AnyImage operator()(const AnyImage& image) const = 0;
};

}  // namespace quarl
