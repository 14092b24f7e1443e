// TextureExtractor: a file (path or open stream) to its textures, in a meaningful order.
#pragma once

#include <filesystem>
#include <istream>

#include "quarl/core/texture/textures.hpp"

namespace quarl {

template <class TextureT>
class TextureExtractor {
 public:
  virtual ~TextureExtractor() = default;
  /// Opens and closes the file itself. The textures stay usable after the file is closed.
  virtual Textures<TextureT> operator()(const std::filesystem::path& file) const = 0;
  /// Reads the stream in place (its positions are the file's offsets) and leaves it open.
  virtual Textures<TextureT> operator()(std::istream& stream) const = 0;
};

}  // namespace quarl
