// FPPrecisionModifier: widens or narrows floating-point samples to a precision range; integer
// images pass unchanged.
#pragma once

#include <optional>

#include "quarl/core/image/modifier/modifier.hpp"

namespace quarl {

/// Keeps floating-point samples between `min` and `max` bits (16 or 32), converting those that
/// fall outside. Writers that need 32-bit floats use it with min = max = 32.
class FPPrecisionModifier : public ImageModifier {
 public:
  /// A ValueError when a precision is neither 16 nor 32, or when `min` is greater than `max`.
  explicit FPPrecisionModifier(std::optional<int> min = std::nullopt,
                               std::optional<int> max = std::nullopt);

  AnyImage operator()(const AnyImage& image) const override;

  std::optional<int> min() const noexcept { return min_; }
  std::optional<int> max() const noexcept { return max_; }

 private:
  std::optional<int> min_;
  std::optional<int> max_;
};

}  // namespace quarl
