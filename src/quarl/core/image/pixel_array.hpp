// PixelArray: the one pixel container of quarl, height x width x channels samples of one type.
// Decoders allocate it once at its final shape and fill it in place; it owns its storage.
#pragma once

#include <Imath/half.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace quarl {

using half = Imath::half;

/// Sample types of a pixel array. Images use the first four; float64 is an intermediate type.
enum class SampleType : std::uint8_t { uint8, uint16, float16, float32, float64 };

/// Bytes per sample.
std::size_t sample_size(SampleType type) noexcept;
/// "uint8", "uint16", "float16", "float32", "float64".
std::string_view to_string(SampleType type) noexcept;
bool is_floating_point(SampleType type) noexcept;

/// The C++ sample type of each SampleType.
template <class S>
constexpr SampleType sample_type_of() {
  if constexpr (std::is_same_v<S, std::uint8_t>)
    return SampleType::uint8;
  else if constexpr (std::is_same_v<S, std::uint16_t>)
    return SampleType::uint16;
  else if constexpr (std::is_same_v<S, half>)
    return SampleType::float16;
  else if constexpr (std::is_same_v<S, float>)
    return SampleType::float32;
  else if constexpr (std::is_same_v<S, double>)
    return SampleType::float64;
  else
    static_assert(!sizeof(S), "not a sample type");
}

/// Calls `f` with a value-initialised object of the C++ sample type of `type`.
template <class F>
decltype(auto) visit_sample_type(SampleType type, F&& f) {
  switch (type) {
    case SampleType::uint8:
      return f(std::uint8_t{});
    case SampleType::uint16:
      return f(std::uint16_t{});
    case SampleType::float16:
      return f(half{});
    case SampleType::float32:
      return f(float{});
    case SampleType::float64:
      break;
  }
  return f(double{});
}

class PixelArray {
 public:
  /// An array of the given shape whose samples are not initialised (decoders overwrite them all).
  PixelArray(SampleType type, std::size_t height, std::size_t width, std::size_t channels);

  PixelArray(PixelArray&&) noexcept = default;
  PixelArray& operator=(PixelArray&&) noexcept = default;
  PixelArray(const PixelArray&) = delete;
  PixelArray& operator=(const PixelArray&) = delete;

  /// An independent copy.
  PixelArray clone() const;

  SampleType type() const noexcept { return type_; }
  std::size_t height() const noexcept { return height_; }
  std::size_t width() const noexcept { return width_; }
  std::size_t channels() const noexcept { return channels_; }
  /// Number of samples: height * width * channels.
  std::size_t size() const noexcept { return height_ * width_ * channels_; }
  std::size_t byte_size() const noexcept { return size() * sample_size(type_); }

  std::byte* bytes() noexcept { return storage_.get(); }
  const std::byte* bytes() const noexcept { return storage_.get(); }

  /// The samples in row, column, channel order; `S` must match `type()`.
  template <class S>
  std::span<S> samples() {
    check_type(sample_type_of<S>());
    return {reinterpret_cast<S*>(storage_.get()), size()};
  }
  template <class S>
  std::span<const S> samples() const {
    check_type(sample_type_of<S>());
    return {reinterpret_cast<const S*>(storage_.get()), size()};
  }

  /// A new array holding channels [first, first + count) of every pixel.
  PixelArray select_channels(std::size_t first, std::size_t count) const;

  /// A new array with every sample converted to `type` (C++ conversion rules; half rounds to
  /// nearest even).
  PixelArray converted(SampleType type) const;

 private:
  void check_type(SampleType requested) const;

  SampleType type_;
  std::size_t height_;
  std::size_t width_;
  std::size_t channels_;
  std::unique_ptr<std::byte[]> storage_;
};

/// Same shape, same sample type and every sample equal as a number; two NaN samples count as
/// equal, because a file that holds a NaN exactly holds what was meant.
bool samples_equal(const PixelArray& a, const PixelArray& b);

}  // namespace quarl
