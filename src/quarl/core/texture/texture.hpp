// The format-neutral record of one texture image: its logical size and its optional position along
// the mipmap, frame, face and slice axes.
#pragma once

#include <cstdint>
#include <optional>

namespace quarl {

/// Position along one axis: 0 <= index < count for every texture an extractor makes.
struct TextureIndex {
  std::int64_t index = 0;
  std::int64_t count = 0;
  friend bool operator==(const TextureIndex&, const TextureIndex&) = default;
};

/// One two-dimensional image of a source file. An absent index means the texture does not lie on
/// that axis (the VTF thumbnail has none). Along the mipmap axis index count - 1 is full size.
struct Texture {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<TextureIndex> mipmap;
  std::optional<TextureIndex> frame;
  std::optional<TextureIndex> face;
  std::optional<TextureIndex> slice;
};

}  // namespace quarl
