// TextureDecoder: one texture to an image whose pixels are decoded on first request. An
// unsupported encoding is reported by the call; faults in the bytes surface at evaluation.
#pragma once

#include "quarl/core/image/image.hpp"

namespace quarl {

template <class TextureT>
class TextureDecoder {
 public:
  virtual ~TextureDecoder() = default;
  virtual AnyImageWithRawData operator()(const TextureT& texture) const = 0;
};

}  // namespace quarl
