// ChannelSeparator: splits an image into its colour ("rgb" or "l") and alpha ("a") images, so
// they can be written to separate files. Selections are deferred steps on the source's pixels.
#pragma once

#include <vector>

#include "quarl/core/image/image.hpp"

namespace quarl {

class ChannelSeparator {
 public:
  /// The "rgb" image (if any), then the "l" image (if any), then the "a" image (if any). A result
  /// with every channel of the source shares the source's own Deferred.
  std::vector<AnyImage> operator()(const AnyImage& image) const;
};

}  // namespace quarl
