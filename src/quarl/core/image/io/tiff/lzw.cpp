#include "quarl/core/image/io/tiff/lzw.hpp"

#include <algorithm>
#include <cstring>

namespace quarl::tiff {

namespace {

constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxBits = 12;
constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstFree = 258;
// libtiff starts the table over when it would hand out code 4094, one short of the 12-bit limit.
constexpr std::uint32_t kTableFull = (1u << kMaxBits) - 2;
// Input bytes between checks of the compression ratio, which starts the table over when it
// slipped since the last check. libtiff keeps the interval when it starts over.
constexpr std::size_t kCheckGap = 10000;
// A table entry is (next byte << 12 | code).
constexpr unsigned kByteShift = 12;
constexpr std::uint32_t kCodeMask = (1u << kByteShift) - 1;
// Each table holds 256 x 4096 entries; the second strip of a pair uses the second table, marked by
// this bit in its entries. A scratch entry after both takes the stores of hits.
constexpr std::uint32_t kSecondTable = std::uint32_t{1} << 20;
constexpr std::uint32_t kScratch = 2 * kSecondTable;
constexpr std::size_t kTableSize = kScratch + 1;

constexpr std::uint32_t max_code(unsigned bits) {
  return (1u << bits) - 1;
}

// Codes most significant bit first, as whole bytes; the last byte is padded with zero bits. Each
// code stores eight bytes, of which the next code overwrites all but the finished ones, so the
// output needs eight bytes to spare.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : begin_(out), out_(out) {}

  /// Up to 56 bits at once.
  void put(std::uint64_t code, unsigned bits) {
    pending_ = pending_ << bits | code;
    bits_ += bits;
    const std::uint64_t aligned = __builtin_bswap64(pending_ << (64 - bits_));
    std::memcpy(out_, &aligned, sizeof aligned);
    out_ += bits_ / 8;
    bits_ %= 8;
  }

  /// The length of the stream, with the byte of the last bits, which holds them already.
  std::size_t finish() const {
    return static_cast<std::size_t>(out_ - begin_) + (bits_ > 0 ? 1 : 0);
  }

 private:
  std::uint8_t* begin_;
  std::uint8_t* out_;
  std::uint64_t pending_ = 0;
  unsigned bits_ = 0;
};

// libtiff's measure of how well the stream compresses: input bytes per output bit, in 24.8
// fixed point.
std::int64_t ratio(std::int64_t in_bytes, std::int64_t out_bits) {
  if (in_bytes > 0x007fffff) {
    const std::int64_t scaled = out_bits >> 8;
    return scaled == 0 ? 0x7fffffff : in_bytes / scaled;
  }
  return (in_bytes << 8) / out_bits;
}

// The encoding of one strip. The loops run on local copies of the state that changes per byte
// and hand it back before anything rare happens: a wider code, a table started over, a ratio
// check.
class StripEncoder {
 public:
  /// `first_entry`: where in `filled` this strip's entries go.
  StripEncoder(std::uint16_t* table, std::uint32_t* filled, std::size_t first_entry,
               std::span<const std::uint8_t> strip, std::uint8_t* out)
      : table_(table),
        filled_(filled),
        in_(strip.data() + 1),
        end_(strip.data() + strip.size()),
        counted_from_(strip.data()),
        check_at_(strip.data() + kCheckGap),
        prefix_(strip.front()),
        count_(first_entry),
        first_(first_entry),
        packed_(first_entry),
        writer_(out) {
    writer_.put(kClear, bits_);
    set_event();
  }

  /// Walks the strip without a branch per byte. `Checks`: whether the strip is long enough to
  /// reach a ratio check.
  template <bool Checks>
  void run_branchless();
  /// Walks the strip branching on each hit or miss.
  void run_branching();
  /// Ends the stream, puts the table back as it was, and returns the stream's length.
  std::size_t finish();

  /// Walks two strips of one size side by side, `first` in the first table, `second` in the
  /// second.
  friend void run_pair(StripEncoder& first, StripEncoder& second);

  std::size_t misses() const noexcept { return count_ - entries_from_; }

 private:
  std::uint32_t code_base() const noexcept {
    return kFirstFree - static_cast<std::uint32_t>(first_);
  }
  std::uint32_t free_code() const noexcept {
    return code_base() + static_cast<std::uint32_t>(count_);
  }
  void set_event() noexcept {
    event_ = first_ + (bits_ < kMaxBits ? max_code(bits_) + 1 : kTableFull) - kFirstFree;
  }

  void after_miss();
  void pack();
  void start_over();
  void put_back(std::size_t from, std::size_t to);

  std::uint16_t* table_;
  std::uint32_t* filled_;
  const std::uint8_t* in_;
  const std::uint8_t* end_;
  // The ratio counts the input since the table was last started over, and the output bits.
  const std::uint8_t* counted_from_;
  const std::uint8_t* check_at_;
  std::size_t checkpoint_ = kCheckGap;
  std::int64_t out_bits_ = kMinBits;
  std::int64_t last_ratio_ = 0;
  std::uint32_t prefix_;
  // Indices into `filled_`: the end of this strip's entries (so its codes emitted); the first
  // since the table was last started over, whose code is 258; the first whose code is not yet in
  // the stream; the strip's first.
  std::size_t count_;
  std::size_t first_;
  std::size_t packed_;
  std::size_t entries_from_ = first_;
  // The count at which the code width grows or the table fills.
  std::size_t event_ = 0;
  unsigned bits_ = kMinBits;
  BitWriter writer_;
};

template <bool Checks>
void StripEncoder::run_branchless() {
  std::uint16_t* const table = table_;
  std::uint32_t* const filled = filled_;
  const std::uint8_t* in = in_;
  const std::uint8_t* const end = end_;
  std::uint32_t prefix = prefix_;
  std::size_t count = count_;
  std::size_t event = event_;
  std::uint32_t base = code_base();
  const std::uint8_t* check_at = check_at_;
  while (in != end) {
    const std::uint32_t byte = *in++;
    const std::uint32_t entry = byte << kByteShift | prefix;
    const std::uint32_t code = table[entry];
    // A miss reads the byte back: the string ends, and the byte starts the next one.
    const std::uint32_t missed = code < 256;
    filled[count] = entry;
    table[entry] = static_cast<std::uint16_t>(
        code + ((static_cast<std::uint32_t>(count) + base - code) & (0u - missed)));
    count += missed;
    prefix = code;
    if (count >= event || (Checks && in >= check_at)) [[unlikely]] {
      if (!missed) continue;  // libtiff checks the ratio only when it adds an entry
      in_ = in;
      prefix_ = prefix;
      count_ = count;
      after_miss();
      prefix = prefix_;
      count = count_;
      event = event_;
      base = code_base();
      check_at = check_at_;
    }
  }
  in_ = in;
  prefix_ = prefix;
  count_ = count;
}

void StripEncoder::run_branching() {
  std::uint16_t* const table = table_;
  std::uint32_t* const filled = filled_;
  const std::uint8_t* in = in_;
  const std::uint8_t* const end = end_;
  std::uint32_t prefix = prefix_;
  std::size_t count = count_;
  while (in != end) {
    const std::uint32_t byte = *in++;
    const std::uint32_t entry = byte << kByteShift | prefix;
    const std::uint32_t code = table[entry];
    if (code >= 256) {
      prefix = code;
      continue;
    }
    filled[count] = entry;
    table[entry] = static_cast<std::uint16_t>(code_base() + count);
    ++count;
    prefix = byte;
    if (count >= event_ || in >= check_at_) {
      in_ = in;
      prefix_ = prefix;
      count_ = count;
      after_miss();
      prefix = prefix_;
      count = count_;
    }
  }
  in_ = in;
  prefix_ = prefix;
  count_ = count;
}

// Two walks as in `run_branchless` (strips too short for a ratio check), interleaved so that each
// one's table reads overlap the other's. A hit stores into the scratch entry rather than
// branching: the store's address depends on the read, but its value does not.
void run_pair(StripEncoder& first, StripEncoder& second) {
  std::uint16_t* const table = first.table_;
  std::uint32_t* const filled = first.filled_;
  const std::uint8_t* const in_a = first.in_;
  const std::uint8_t* const in_b = second.in_;
  const auto count = static_cast<std::size_t>(first.end_ - first.in_);
  std::uint32_t prefix_a = first.prefix_, prefix_b = second.prefix_;
  std::size_t count_a = first.count_, count_b = second.count_;
  std::size_t event_a = first.event_, event_b = second.event_;
  std::uint32_t base_a = first.code_base(), base_b = second.code_base();
  const auto resume = [](StripEncoder& lane, const std::uint8_t* in, std::uint32_t& prefix,
                         std::size_t& count, std::size_t& event, std::uint32_t& base) {
    lane.in_ = in;
    lane.prefix_ = prefix;
    lane.count_ = count;
    lane.after_miss();
    prefix = lane.prefix_;
    count = lane.count_;
    event = lane.event_;
    base = lane.code_base();
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t entry_a = std::uint32_t{in_a[i]} << kByteShift | prefix_a;
    const std::uint32_t entry_b = (std::uint32_t{in_b[i]} << kByteShift | prefix_b) | kSecondTable;
    const std::uint32_t code_a = table[entry_a];
    const std::uint32_t code_b = table[entry_b];
    const std::uint32_t missed_a = code_a < 256, missed_b = code_b < 256;
    filled[count_a] = entry_a;
    filled[count_b] = entry_b;
    table[kScratch + ((entry_a - kScratch) & (0u - missed_a))] =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(count_a) + base_a);
    table[kScratch + ((entry_b - kScratch) & (0u - missed_b))] =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(count_b) + base_b);
    count_a += missed_a;
    count_b += missed_b;
    prefix_a = code_a;
    prefix_b = code_b;
    if ((count_a >= event_a) | (count_b >= event_b)) [[unlikely]] {
      if (count_a >= event_a) resume(first, in_a + i + 1, prefix_a, count_a, event_a, base_a);
      if (count_b >= event_b) resume(second, in_b + i + 1, prefix_b, count_b, event_b, base_b);
    }
  }
  first.in_ = in_a + count;
  first.prefix_ = prefix_a;
  first.count_ = count_a;
  second.in_ = in_b + count;
  second.prefix_ = prefix_b;
  second.count_ = count_b;
}

// What libtiff does after adding an entry: start over when the table is full, else widen the codes
// when the next one needs it, else check the ratio when the checkpoint has passed.
void StripEncoder::after_miss() {
  if (count_ >= event_) {
    if (bits_ == kMaxBits) {
      start_over();
      return;
    }
    pack();
    ++bits_;
    set_event();
    return;
  }
  if (in_ < check_at_) return;
  const auto in_bytes = static_cast<std::size_t>(in_ - counted_from_);
  checkpoint_ = in_bytes + kCheckGap;
  check_at_ = counted_from_ + checkpoint_;
  const std::int64_t out_bits = out_bits_ + static_cast<std::int64_t>((count_ - packed_) * bits_);
  const std::int64_t now = ratio(static_cast<std::int64_t>(in_bytes), out_bits);
  if (now <= last_ratio_) {
    start_over();
  } else {
    last_ratio_ = now;
  }
}

// Writes the codes emitted since the last call, all of the current width.
void StripEncoder::pack() {
  // Four codes of at most 12 bits go into one put of at most 48.
  std::size_t i = packed_;
  for (; i + 4 <= count_; i += 4) {
    const std::uint32_t* codes = filled_ + i;
    std::uint64_t four = codes[0] & kCodeMask;
    four = four << bits_ | (codes[1] & kCodeMask);
    four = four << bits_ | (codes[2] & kCodeMask);
    four = four << bits_ | (codes[3] & kCodeMask);
    writer_.put(four, 4 * bits_);
  }
  for (; i < count_; ++i) writer_.put(filled_[i] & kCodeMask, bits_);
  out_bits_ += static_cast<std::int64_t>((count_ - packed_) * bits_);
  packed_ = count_;
}

// The Clear code at the current width, then 9-bit codes from 258 on.
void StripEncoder::start_over() {
  pack();
  writer_.put(kClear, bits_);
  put_back(first_, count_);
  first_ = count_;
  out_bits_ = bits_;
  bits_ = kMinBits;
  set_event();
  last_ratio_ = 0;
  counted_from_ = in_;
  check_at_ = counted_from_ + checkpoint_;
}

void StripEncoder::put_back(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    table_[filled_[i]] = static_cast<std::uint16_t>(filled_[i] >> kByteShift & 0xff);
  }
}

// The last code, then the end code at the width that the decoder, which adds an entry for the
// last code too, reads it with.
std::size_t StripEncoder::finish() {
  pack();
  writer_.put(prefix_, bits_);
  const std::uint32_t next = free_code() + 1;
  if (next == kTableFull) {
    writer_.put(kClear, bits_);
    bits_ = kMinBits;
  } else if (next > max_code(bits_)) {
    ++bits_;
  }
  writer_.put(kEndOfInformation, bits_);
  put_back(first_, count_);
  return writer_.finish();
}

}  // namespace

LzwEncoder::LzwEncoder() : table_(std::make_unique_for_overwrite<std::uint16_t[]>(kTableSize)) {
  // Every entry starts out missing: it holds its byte.
  for (std::size_t entry = 0; entry < kTableSize; ++entry) {
    table_[entry] = static_cast<std::uint16_t>(entry >> kByteShift & 0xff);
  }
}

LzwEncoder::~LzwEncoder() = default;

std::size_t LzwEncoder::bound(std::size_t size) noexcept {
  // Each code stands for at least one byte; add a Clear code per table fill or ratio check, the
  // first Clear code, the last code and the end code, at 12 bits each, and the bytes that the
  // writer stores ahead.
  const std::size_t codes = size + size / 1024 + 4;
  return (codes * kMaxBits + 7) / 8 + 8;
}

void LzwEncoder::reserve(std::size_t entries) {
  if (filled_capacity_ >= entries) return;
  filled_capacity_ = std::max(entries, 2 * filled_capacity_);
  filled_ = std::make_unique_for_overwrite<std::uint32_t[]>(filled_capacity_);
}

std::size_t LzwEncoder::encode(std::span<const std::uint8_t> strip, std::uint8_t* out) {
  if (strip.empty()) {
    BitWriter writer(out);
    writer.put(kEndOfInformation, kMinBits);
    return writer.finish();
  }
  reserve(strip.size());
  StripEncoder encoder(table_.get(), filled_.get(), 0, strip, out);
  if (mostly_misses_) {
    encoder.run_branching();
  } else if (strip.size() > kCheckGap) {
    encoder.run_branchless<true>();
  } else {
    encoder.run_branchless<false>();
  }
  // Strings of barely more than one byte: most bytes miss, and branches predict that well.
  mostly_misses_ = encoder.misses() * 10 > strip.size() * 6;
  return encoder.finish();
}

void LzwEncoder::encode(std::span<const std::uint8_t> first, std::uint8_t* first_out,
                        std::size_t& first_size, std::span<const std::uint8_t> second,
                        std::uint8_t* second_out, std::size_t& second_size) {
  if (mostly_misses_ || first.empty() || first.size() != second.size() ||
      first.size() > kCheckGap) {
    first_size = encode(first, first_out);
    second_size = encode(second, second_out);
    return;
  }
  reserve(2 * first.size());
  StripEncoder one(table_.get(), filled_.get(), 0, first, first_out);
  StripEncoder other(table_.get(), filled_.get(), first.size(), second, second_out);
  run_pair(one, other);
  mostly_misses_ = (one.misses() + other.misses()) * 10 > 2 * first.size() * 6;
  first_size = one.finish();
  second_size = other.finish();
}

}  // namespace quarl::tiff
