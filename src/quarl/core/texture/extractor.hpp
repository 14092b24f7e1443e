// TextureExtractor: a file (path, open stream, or bytes held in memory such as an archive entry)
// to its textures, in a meaningful order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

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
  /// Reads a file's bytes held in memory; `name` stands for its path wherever the path would
  /// count (an archive entry's internal path). The textures keep the bytes as they need them.
  virtual Textures<TextureT> operator()(std::vector<std::uint8_t> bytes,
                                        const std::filesystem::path& name) const = 0;
};

}  // namespace quarl
