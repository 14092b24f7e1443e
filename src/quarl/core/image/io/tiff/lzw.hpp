// LZW compression of TIFF strips, code for code what libtiff's encoder emits, so that our TIFF
// files are the ones libtiff would write, only sooner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quarl::tiff {

namespace detail {
struct LzwLane;
}  // namespace detail

/// Compresses strips into the LZW stream of TIFF: codes of 9 to 12 bits, most significant bit
/// first, widened one code early, a Clear code first and whenever the table fills or the
/// compression ratio slips, an end-of-information code last.
///
/// The dictionary is indexed directly by (next byte, code), and an entry not yet in it holds the
/// byte itself, which is the code that the walk goes on with after a miss: so the walk needs no
/// branch per byte, and strips walked side by side overlap their table reads. Only the entries a
/// strip filled are put back after it. Strips that nearly never extend a string go through a
/// branching loop instead, which predicts their misses well.
class LzwEncoder {
 public:
  /// How many strips are walked side by side, each in a table of its own.
  static constexpr std::size_t kLanes = 4;

  /// A strip to compress into `out`, which holds at least `bound(in.size())` bytes; `size` is
  /// set to the length of its stream.
  struct Strip {
    std::span<const std::uint8_t> in;
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
  };

  LzwEncoder();
  ~LzwEncoder();
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

  /// The most bytes the stream of a strip of `size` bytes can take.
  static std::size_t bound(std::size_t size) noexcept;

  /// Writes the stream of `strip` to `out`, which holds at least `bound(strip.size())` bytes, and
  /// returns its length.
  std::size_t encode(std::span<const std::uint8_t> strip, std::uint8_t* out);

  /// The same for several strips, each with its own stream; faster than one after the other, as
  /// they are walked `kLanes` at a time.
  void encode(std::span<Strip> strips);

 private:
  // Two to `kLanes` strips, each too short to reach a ratio check.
  void encode_side_by_side(std::span<Strip> strips);

  struct FreeLanes {
    void operator()(detail::LzwLane* lanes) const noexcept;
  };

  // Per lane, its table and the entries its codes were made from, back to back.
  std::unique_ptr<detail::LzwLane[], FreeLanes> lanes_;
  // The bytes of the strips walked side by side, a fixed distance apart.
  std::unique_ptr<std::uint8_t[]> stage_;
  // Whether the last strip missed so often that the branching loop suits the next one better,
  // when it walks alone.
  bool mostly_misses_ = false;
};

}  // namespace quarl::tiff
