// HdrToLdrModifier: turns HDR images, taken as linear sRGB, into 8-bit sRGB images clipped to the
// displayable range; LDR images pass unchanged.
#pragma once

#include "quarl/core/image/modifier/modifier.hpp"

namespace quarl {

/// Encodes the colour channels with the sRGB curve (alpha stays linear), scales by 255, rounds
/// half to even and clips to 0..255. A NaN sample, which has no defined 8-bit value, becomes 0.
class HdrToLdrModifier : public ImageModifier {
 public:
  AnyImage operator()(const AnyImage& image) const override;
};

}  // namespace quarl
