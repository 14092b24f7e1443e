// Unsigned little-endian integers at a byte position, as VPK stores every number.
#pragma once

#include <concepts>
#include <cstdint>

namespace quarl::vpk_detail {

/// The `T` stored little-endian at `bytes`; the caller has checked that its bytes are there.
template <std::unsigned_integral T>
T load_little_endian(const std::uint8_t* bytes) {
  T value = 0;
  for (unsigned i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{bytes[i]} << (8 * i));
  return value;
}

}  // namespace quarl::vpk_detail
