// LZW compression of TIFF strips, code for code what libtiff's encoder emits, so that our TIFF
// files are the ones libtiff would write, only sooner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quarl::tiff {

/// Compresses one strip at a time into the LZW stream of TIFF: codes of 9 to 12 bits, most
/// significant bit first, widened one code early, a Clear code first and whenever the table fills
/// or the compression ratio slips, an end-of-information code last.
///
/// The dictionary is indexed directly by (next byte, code), and an entry not yet in it holds the
/// byte itself, which is the code that the walk goes on with after a miss: so the walk needs no
/// branch per byte. Only the entries a strip filled are put back after it. Strips that nearly
/// never extend a string go through a branching loop instead, which overlaps their table misses.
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

 private:
  std::unique_ptr<std::uint16_t[]> table_;
  // The table entries that the strip filled, in the order of their codes; each also names the
  // code emitted when it was filled (its low 12 bits).
  std::unique_ptr<std::uint32_t[]> filled_;
  std::size_t filled_capacity_ = 0;
  // Whether the last strip missed so often that the branching loop suits the next one better.
  bool mostly_misses_ = false;
};

}  // namespace quarl::tiff
