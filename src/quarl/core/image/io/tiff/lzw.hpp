// LZW compression of TIFF strips, code for code what libtiff's encoder emits, so that our TIFF
// files are the ones libtiff would write, only sooner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quarl::tiff {

/// Compresses strips into the LZW stream of TIFF: codes of 9 to 12 bits, most significant bit
/// first, widened one code early, a Clear code first and whenever the table fills or the
/// compression ratio slips, an end-of-information code last.
///
/// The dictionary is indexed directly by (next byte, code), and an entry not yet in it holds the
/// byte itself, which is the code that the walk goes on with after a miss: so the walk needs no
/// branch per byte, and two strips walked side by side overlap their table reads. Only the
/// entries a strip filled are put back after it. Strips that nearly never extend a string go
/// through a branching loop instead, which predicts their misses well.
class LzwEncoder {
 public:
  LzwEncoder();
  ~LzwEncoder();
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

  /// The most bytes the stream of a strip of `size` bytes can take.
  static std::size_t bound(std::size_t size) noexcept;

  /// Writes the stream of `strip` to `out`, which holds at least `bound(strip.size())` bytes, and
  /// returns its length.
  std::size_t encode(std::span<const std::uint8_t> strip, std::uint8_t* out);

  /// The same for two strips at once, each with its own stream; faster than one after the other
  /// when they are of one size.
  void encode(std::span<const std::uint8_t> first, std::uint8_t* first_out, std::size_t& first_size,
              std::span<const std::uint8_t> second, std::uint8_t* second_out,
              std::size_t& second_size);

 private:
  void reserve(std::size_t entries);

  // Two tables back to back, one per strip walked side by side, and a scratch entry after them.
  std::unique_ptr<std::uint16_t[]> table_;
  // The table entries that the strips filled, in the order of their codes, the second strip's
  // after the first's; each also names the code emitted when it was filled (its low 12 bits).
  std::unique_ptr<std::uint32_t[]> filled_;
  std::size_t filled_capacity_ = 0;
  // Whether the last strip missed so often that the branching loop suits the next one better.
  bool mostly_misses_ = false;
};

}  // namespace quarl::tiff
