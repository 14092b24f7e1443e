// TextureNamer: a texture and the input file's name (extension removed) to the output stem.
#pragma once

#include <string>
#include <string_view>

namespace quarl {

template <class TextureT>
class TextureNamer {
 public:
  virtual ~TextureNamer() = default;
  virtual std::string operator()(const TextureT& texture, std::string_view input_name) const = 0;
};

}  // namespace quarl
