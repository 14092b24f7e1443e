/*
 * Applies PNG's per-row filters, which replace each byte by its difference from a prediction made
 * from neighbouring bytes. A caller loads a row into the filterer's current buffer and asks for it
 * either unfiltered or with the filter whose output has the smallest sum of magnitudes; the result
 * is a filter byte followed by the row. Each call then swaps the two row buffers, so rows must
 * come from top to bottom, with a reset before an unrelated run of rows. SSE2 handles whole
 * 16-byte blocks where it is available, and scalar code that must agree with it byte for byte does
 * the rest.
 */
#include "quarl/core/image/io/png/filter.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarl::png {

namespace {

// Zero bytes before each row: at least the largest pixel (8 bytes), rounded for alignment.
constexpr std::size_t kPadding = 16;

// Picks whichever of a (left), b (up) and c (up-left) lies nearest to a + b - c, with the
// distances simplified algebraically. Ties prefer a, then b, an order PNG decoders repeat. For a =
// 10, b = 20, c = 12 the distances are 8, 2 and 6, so it returns 20.
std::uint8_t paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The filtered byte at `i` of `x` (current row) over `b` (previous row); both rows have zero
// padding before them, so the left neighbours (x - bpp)[i] and (b - bpp)[i] exist for every i.
template <FilterType F>
std::uint8_t filtered(const std::uint8_t* x, const std::uint8_t* b, std::size_t i,
                      std::size_t bpp) {
  const int left = (x - bpp)[i];
  const int up = b[i];
  if constexpr (F == FilterType::none) return x[i];
  if constexpr (F == FilterType::sub) return static_cast<std::uint8_t>(x[i] - left);
  if constexpr (F == FilterType::up) return static_cast<std::uint8_t>(x[i] - up);
  // The sum is taken in int, so it keeps its ninth bit: 200 and 100 average to 150.
  if constexpr (F == FilterType::average) return static_cast<std::uint8_t>(x[i] - (left + up) / 2);
  if constexpr (F == FilterType::paeth) {
    return static_cast<std::uint8_t>(x[i] - paeth_predictor(left, up, (b - bpp)[i]));
  }
}

// |v| of a filtered byte read as signed, as libpng's heuristic counts it.
unsigned magnitude(std::uint8_t v) {
  // 251, which is -5 modulo 256, counts as 5; 128 counts as 128.
  return v < 128 ? v : 256u - v;
}

#if defined(__SSE2__)

// Chooses bit by bit, so each mask lane must be all ones or all zeros, as the comparisons produce.
__m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

__m128i abs16(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Paeth on eight 16-bit lanes; p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c).
__m128i paeth16(__m128i a, __m128i b, __m128i c) {
  // Bytes widened to 16 bits keep these differences within ±255 and their sum within ±510, so
  // nothing overflows.
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pa = abs16(bc);
  const __m128i pb = abs16(ac);
  const __m128i pc = abs16(_mm_add_epi16(bc, ac));
  // Strict comparisons reject a only when another distance is smaller, which keeps the scalar
  // version's tie order.
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i b_or_c = select(_mm_cmpgt_epi16(pb, pc), c, b);
  return select(not_a, b_or_c, a);
}

__m128i paeth8(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo =
      paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i hi =
      paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  // Each lane holds one of the input bytes, so the saturating pack never alters a value.
  return _mm_packus_epi16(lo, hi);
}

// floor((a + b) / 2): pavgb rounds up, so take back the carried half bit.
__m128i average8(__m128i a, __m128i b) {
  // For 3 and 4, pavgb gives 4; their lowest bits differ, so 1 is taken off to give 3.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Two partial sums of |v| over the sixteen bytes, read as signed.
__m128i magnitudes(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  // The unsigned minimum of v and -v is the magnitude: 0xfe becomes min(254, 2) = 2. The sum
  // against zero then adds each half's eight bytes into a 64-bit lane.
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

__m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

std::uint64_t total(__m128i sums) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

// Here a, b and c are the left, up and up-left bytes. All are unfiltered input, so no byte depends
// on another's result and sixteen can be done at once.
template <FilterType F>
__m128i filtered16(__m128i x, __m128i a, __m128i b, __m128i c) {
  if constexpr (F == FilterType::none) return x;
  if constexpr (F == FilterType::sub) return _mm_sub_epi8(x, a);
  if constexpr (F == FilterType::up) return _mm_sub_epi8(x, b);
  if constexpr (F == FilterType::average) return _mm_sub_epi8(x, average8(a, b));
  if constexpr (F == FilterType::paeth) return _mm_sub_epi8(x, paeth8(a, b, c));
}

constexpr std::size_t kVectorBytes = 16;

#else

// Zero makes whole_blocks return 0, so the tail functions process the entire row.
constexpr std::size_t kVectorBytes = 0;

#endif

// The vector loops cover the whole 16-byte blocks; these finish the rest of a row.
template <FilterType F>
void apply_tail(const std::uint8_t* x, const std::uint8_t* b, std::size_t from, std::size_t n,
                std::size_t bpp, std::uint8_t* out) {
  for (std::size_t i = from; i < n; ++i) out[i] = filtered<F>(x, b, i, bpp);
}

template <FilterType F>
std::uint64_t cost_tail(const std::uint8_t* x, const std::uint8_t* b, std::size_t from,
                        std::size_t n, std::size_t bpp) {
  // 64 bits, because a very wide row can total more than 32 bits hold.
  std::uint64_t sum = 0;
  for (std::size_t i = from; i < n; ++i) sum += magnitude(filtered<F>(x, b, i, bpp));
  return sum;
}

std::size_t whole_blocks(std::size_t n) {
  // A row of 100 bytes gives 96, leaving 4 for the tail. The zero test also avoids dividing by
  // zero.
  return kVectorBytes == 0 ? 0 : n / kVectorBytes * kVectorBytes;
}

template <FilterType F>
void apply(const std::uint8_t* x, const std::uint8_t* b, std::size_t n, std::size_t bpp,
           std::uint8_t* out) {
  const std::size_t blocks = whole_blocks(n);
#if defined(__SSE2__)
  for (std::size_t i = 0; i < blocks; i += 16) {
    // At i = 0 the left loads start inside the zero padding, which must therefore be at least bpp
    // bytes long.
    const __m128i v = filtered16<F>(load(x + i), load(x + i - bpp), load(b + i), load(b + i - bpp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
#endif
  apply_tail<F>(x, b, blocks, n, bpp, out);
}

using ApplyFunction = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t,
                               std::uint8_t*);

// The order must match that of row_costs, as one index selects from both and is also written as
// the row's filter byte.
constexpr ApplyFunction kApply[] = {apply<FilterType::none>, apply<FilterType::sub>,
                                    apply<FilterType::up>, apply<FilterType::average>,
                                    apply<FilterType::paeth>};

std::array<std::uint64_t, 5> row_costs(const std::uint8_t* x, const std::uint8_t* b, std::size_t n,
                                       std::size_t bpp) {
  const std::size_t blocks = whole_blocks(n);
  std::array<std::uint64_t, 5> costs{};
#if defined(__SSE2__)
  // One pass computes all five, so each row is loaded once.
  __m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
  for (std::size_t i = 0; i < blocks; i += 16) {
    const __m128i vx = load(x + i), va = load(x + i - bpp), vb = load(b + i),
                  vc = load(b + i - bpp);
    none = _mm_add_epi64(none, magnitudes(vx));
    sub = _mm_add_epi64(sub, magnitudes(filtered16<FilterType::sub>(vx, va, vb, vc)));
    up = _mm_add_epi64(up, magnitudes(filtered16<FilterType::up>(vx, va, vb, vc)));
    average = _mm_add_epi64(average, magnitudes(filtered16<FilterType::average>(vx, va, vb, vc)));
    paeth = _mm_add_epi64(paeth, magnitudes(filtered16<FilterType::paeth>(vx, va, vb, vc)));
  }
  // This assigns rather than adds, so it has to come before the tail costs.
  costs = {total(none), total(sub), total(up), total(average), total(paeth)};
#endif
  costs[0] += cost_tail<FilterType::none>(x, b, blocks, n, bpp);
  costs[1] += cost_tail<FilterType::sub>(x, b, blocks, n, bpp);
  costs[2] += cost_tail<FilterType::up>(x, b, blocks, n, bpp);
  costs[3] += cost_tail<FilterType::average>(x, b, blocks, n, bpp);
  costs[4] += cost_tail<FilterType::paeth>(x, b, blocks, n, bpp);
  return costs;
}

}  // namespace

// One zeroed allocation holds padding, row, padding, row. With 12-byte rows it is 56 bytes, and
// the rows start at 16 and 44.
RowFilterer::RowFilterer(std::size_t row_bytes, std::size_t pixel_bytes)
    : row_bytes_(row_bytes),
      pixel_bytes_(pixel_bytes),
      storage_(std::make_unique<std::uint8_t[]>(2 * (kPadding + row_bytes))),
      current_(storage_.get() + kPadding),
      previous_(storage_.get() + 2 * kPadding + row_bytes) {}

// Clears both rows and their padding, so it doesn't matter which buffer is current, and the next
// row is predicted from zeros above it, as PNG requires for the first row.
void RowFilterer::reset() {
  std::memset(storage_.get(), 0, 2 * (kPadding + row_bytes_));
}

// `out` needs room for 1 + row_bytes_ bytes. The row just filtered becomes the previous one, so a
// caller that wants its raw bytes must copy them first.
void RowFilterer::filter_adaptive(std::uint8_t* out) {
  const auto costs = row_costs(current_, previous_, row_bytes_, pixel_bytes_);
  // Ties go to the earlier type, as in libpng.
  std::size_t best = 0;
  for (std::size_t type = 1; type < costs.size(); ++type) {
    if (costs[type] < costs[best]) best = type;
  }
  out[0] = static_cast<std::uint8_t>(best);
  kApply[best](current_, previous_, row_bytes_, pixel_bytes_, out + 1);
  advance();
}

void RowFilterer::filter_none(std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(FilterType::none);
  std::memcpy(out + 1, current_, row_bytes_);
  // Even an unfiltered row has to advance, since a later adaptive row is predicted from it.
  advance();
}

// Swapping pointers avoids a copy but leaves an older row in the current buffer, so the caller
// must overwrite all of it before filtering again.
void RowFilterer::advance() {
  std::swap(current_, previous_);
}

}  // namespace quarl::png
