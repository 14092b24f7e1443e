#include "quarl/core/image/io/tiff/lzw.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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
// Each table holds 256 x 4096 entries; strips walked side by side use one table each, one after
// the other.
constexpr std::size_t kTableEntries = std::size_t{1} << 20;
constexpr std::size_t kTableSize = LzwEncoder::kLanes * kTableEntries;
// Entries before the first of `filled_`: a lane indexes its part by code, which starts at 258.
constexpr std::size_t kFilledLead = kFirstFree;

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

  /// Walks the strip without a branch per byte, checking the ratio on the way (for strips long
  /// enough to reach a check).
  void run_branchless();
  /// Walks the strip branching on each hit or miss.
  void run_branching();
  /// Ends the stream, puts the table back as it was, and returns the stream's length.
  std::size_t finish();

  /// Walks `length` bytes of each lane side by side.
  template <std::size_t N>
  friend void run_lanes(const std::array<StripEncoder*, N>& lanes, std::size_t length);

  /// The bytes left to walk.
  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - in_); }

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
    if (count >= event || in >= check_at) [[unlikely]] {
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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUARL_LZW_PORTABLE)
#define QUARL_LZW_ASM 1
#endif

#if QUARL_LZW_ASM
// clang-format off
// One byte of one lane, as the compiler would not write it: eleven instructions, the miss flag
// set once and used by both the conditional move and the add.
#define QUARL_LZW_STEP(in, table, prefix, next, filled)                \
  "movzbl (%[" #in "],%[i]), %k[entry]\n\t"                           \
  "shl $12, %k[entry]\n\t"                                            \
  "or %k[" #prefix "], %k[entry]\n\t"                                 \
  "movzwl (%[" #table "],%[entry],2), %k[" #prefix "]\n\t"            \
  "mov %k[entry], (%[" #filled "],%[" #next "],4)\n\t"                \
  "mov %k[" #next "], %k[value]\n\t"                                  \
  "cmp $256, %k[" #prefix "]\n\t"                                     \
  "cmovae %k[" #prefix "], %k[value]\n\t"                             \
  "mov %w[value], (%[" #table "],%[entry],2)\n\t"                     \
  "adc $0, %[" #next "]\n\t"
// clang-format on
#endif

// Walks `length` bytes of each lane (strips too short for a ratio check) without a branch per
// byte, the lanes interleaved so that each one's table reads overlap the other's. Each step stores
// into the entry it read: the new code after a miss, the code it holds after a hit.
template <std::size_t N>
void run_lanes(const std::array<StripEncoder*, N>& lanes, std::size_t length) {
  // Per lane: the code the next entry gets, the code at which something rare happens, and where
  // the entry of each code goes (`filled_` is laid out so that this stays inside it).
  const std::uint8_t* in[N];
  std::uint16_t* table[N];
  std::uint64_t prefix[N], next[N], event[N];
  std::uint32_t* filled[N];
  const auto load = [&](std::size_t k) {
    const StripEncoder& lane = *lanes[k];
    prefix[k] = lane.prefix_;
    next[k] = lane.free_code();
    event[k] = static_cast<std::uint32_t>(lane.event_ + lane.code_base());
    filled[k] = lane.filled_ + lane.count_ - next[k];
  };
  const auto store = [&](std::size_t k, const std::uint8_t* at) {
    StripEncoder& lane = *lanes[k];
    lane.in_ = at;
    lane.prefix_ = static_cast<std::uint32_t>(prefix[k]);
    lane.count_ = lane.first_ + next[k] - kFirstFree;
  };
  for (std::size_t k = 0; k < N; ++k) {
    in[k] = lanes[k]->in_;
    table[k] = lanes[k]->table_;
    load(k);
  }
  std::size_t i = 0;
  while (i < length) {
    // A step adds at most one code per lane, so no lane reaches its event before `stop`, except
    // on the last step: the steps up to it need no check.
    std::size_t stop = length;
    for (std::size_t k = 0; k < N; ++k) stop = std::min<std::size_t>(stop, i + event[k] - next[k]);
#if QUARL_LZW_ASM
    std::uint64_t entry, value;
    if constexpr (N == 1) {
      asm volatile("1:\n\t" QUARL_LZW_STEP(in0, table0, prefix0, next0, filled0)
                   "inc %[i]\n\t"
                   "cmp %[stop], %[i]\n\t"
                   "jb 1b\n\t"
                   : [i] "+r"(i), [prefix0] "+r"(prefix[0]), [next0] "+r"(next[0]),
                     [entry] "=&r"(entry), [value] "=&r"(value)
                   : [in0] "r"(in[0]), [table0] "r"(table[0]), [filled0] "r"(filled[0]),
                     [stop] "rm"(stop)
                   : "cc", "memory");
    } else {
      static_assert(N == 2);
      asm volatile("1:\n\t" QUARL_LZW_STEP(in0, table0, prefix0, next0, filled0)
                       QUARL_LZW_STEP(in1, table1, prefix1, next1, filled1)
                   "inc %[i]\n\t"
                   "cmp %[stop], %[i]\n\t"
                   "jb 1b\n\t"
                   : [i] "+r"(i), [prefix0] "+r"(prefix[0]), [prefix1] "+r"(prefix[1]),
                     [next0] "+r"(next[0]), [next1] "+r"(next[1]), [entry] "=&r"(entry),
                     [value] "=&r"(value)
                   : [in0] "r"(in[0]), [in1] "r"(in[1]), [table0] "r"(table[0]),
                     [table1] "r"(table[1]), [filled0] "r"(filled[0]), [filled1] "r"(filled[1]),
                     [stop] "rm"(stop)
                   : "cc", "memory");
    }
#else
    for (; i < stop; ++i) {
      for (std::size_t k = 0; k < N; ++k) {
        const auto entry = static_cast<std::uint32_t>(in[k][i]) << kByteShift |
                           static_cast<std::uint32_t>(prefix[k]);
        const std::uint16_t code = table[k][entry];
        const bool missed = code < 256;
        filled[k][next[k]] = entry;
        table[k][entry] = missed ? static_cast<std::uint16_t>(next[k]) : code;
        next[k] += missed;
        prefix[k] = code;
      }
    }
#endif
    for (std::size_t k = 0; k < N; ++k) {
      if (next[k] < event[k]) continue;
      store(k, in[k] + i);
      lanes[k]->after_miss();
      load(k);
    }
  }
  for (std::size_t k = 0; k < N; ++k) store(k, in[k] + length);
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
  filled_ = std::make_unique_for_overwrite<std::uint32_t[]>(kFilledLead + filled_capacity_);
}

std::size_t LzwEncoder::encode(std::span<const std::uint8_t> strip, std::uint8_t* out) {
  Strip one{strip, out};
  encode({&one, 1});
  return one.size;
}

void LzwEncoder::encode(std::span<Strip> strips) {
  // Strips long enough for ratio checks, and empty ones, go alone; the rest in pairs.
  const auto paired = [](const Strip& strip) {
    return !strip.in.empty() && strip.in.size() <= kCheckGap;
  };
  std::size_t total = 0;
  for (const Strip& strip : strips) total += strip.in.size();
  reserve(total);
  std::array<std::optional<StripEncoder>, kLanes> encoders;
  std::size_t first_entry = 0;
  const auto start = [&](std::size_t k, const Strip& strip) -> StripEncoder& {
    encoders[k].emplace(table_.get() + k * kTableEntries, filled_.get() + kFilledLead, first_entry,
                        strip.in, strip.out);
    first_entry += strip.in.size();
    return *encoders[k];
  };
  for (std::size_t at = 0; at < strips.size();) {
    Strip& strip = strips[at];
    if (strip.in.empty()) {
      BitWriter writer(strip.out);
      writer.put(kEndOfInformation, kMinBits);
      strip.size = writer.finish();
      ++at;
      continue;
    }
    if (at + 1 < strips.size() && paired(strip) && paired(strips[at + 1])) {
      StripEncoder& one = start(0, strip);
      StripEncoder& other = start(1, strips[at + 1]);
      // Side by side as far as both go, then the longer one alone.
      run_lanes<2>({&one, &other}, std::min(one.left(), other.left()));
      StripEncoder& rest = one.left() > 0 ? one : other;
      run_lanes<1>({&rest}, rest.left());
      strip.size = one.finish();
      strips[at + 1].size = other.finish();
      at += 2;
      continue;
    }
    StripEncoder& encoder = start(0, strip);
    if (strip.in.size() > kCheckGap) {
      encoder.run_branchless();
    } else if (mostly_misses_) {
      encoder.run_branching();
    } else {
      run_lanes<1>({&encoder}, encoder.left());
    }
    // Strings of barely more than one byte: most bytes miss, and branches predict that well.
    mostly_misses_ = encoder.misses() * 10 > strip.in.size() * 6;
    strip.size = encoder.finish();
    ++at;
  }
}

}  // namespace quarl::tiff
