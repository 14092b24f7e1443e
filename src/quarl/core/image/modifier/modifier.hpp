// Interim declaration; the image modifiers replace this file.
#pragma once

#include "quarl/core/image/image.hpp"

namespace quarl {

class ImageModifier {
 public:
  virtual ~ImageModifier() = default;
  virtual AnyImage operator()(const AnyImage& image) const = 0;
};

}  // namespace quarl
