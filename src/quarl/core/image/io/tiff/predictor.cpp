/*
 * Turns a row of samples into differences from the sample `stride` places earlier, with SSE2 where
 * the build has it. Both public overloads go to one template, which copies the first pixel, lets
 * `difference_vectors` take whole 16-byte blocks and finishes the row one sample at a time.
 */
#include "quarl/core/image/io/tiff/predictor.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarl::tiff {

namespace {

#if defined(__SSE2__)

__m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

void store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Sixteen bytes at a time; the rest of the row is left to the caller.
std::size_t difference_vectors(const std::uint8_t* in, std::uint8_t* out, std::size_t from,
                               std::size_t count, std::size_t stride) {
  std::size_t i = from;
  // The left neighbours come from `in`, never from `out`, so a stride shorter than a block still
  // subtracts original samples.
  for (; i + 16 <= count; i += 16)
    store(out + i, _mm_sub_epi8(load(in + i), load(in + i - stride)));
  return i;
}

std::size_t difference_vectors(const std::uint16_t* in, std::uint16_t* out, std::size_t from,
                               std::size_t count, std::size_t stride) {
  std::size_t i = from;
  for (; i + 8 <= count; i += 8) store(out + i, _mm_sub_epi16(load(in + i), load(in + i - stride)));
  return i;
}

#else

template <class S>
std::size_t difference_vectors(const S*, S*, std::size_t from, std::size_t, std::size_t) {
  return from;
}

#endif

template <class S>
void difference(const S* in, S* out, std::size_t count, std::size_t stride) {
  // A row shorter than one pixel is copied whole; otherwise `i` starts at `stride`, which keeps `i
  // - stride` from going below zero.
  const std::size_t first = std::min(stride, count);
  std::memcpy(out, in, first * sizeof(S));
  for (std::size_t i = difference_vectors(in, out, first, count, stride); i < count; ++i) {
    // The cast wraps the int result: for 8-bit samples 3 - 5 gives -2, stored as 254.
    out[i] = static_cast<S>(in[i] - in[i - stride]);
  }
}

}  // namespace

void difference_row(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    std::size_t stride) {
  difference(in, out, count, stride);
}

void difference_row(const std::uint16_t* in, std::uint16_t* out, std::size_t count,
                    std::size_t stride) {
  difference(in, out, count, stride);
}

}  // namespace quarl::tiff
