#include "quarl/core/image/io/tiff/lzw.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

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
// The table entry of (next byte, code) is at byte * kRow + code. A row one cache line longer than
// the 4096 codes: rows of 8 KB would put the entries of one code range under every byte into one
// cache set, which holds only a few of them.
constexpr std::uint32_t kRow = (1u << kMaxBits) + 32;
constexpr std::size_t kTableEntries = std::size_t{256} * kRow;
// Strips walked side by side are copied this far apart, so that one register addresses them all.
constexpr std::size_t kStageStride = 16384;
static_assert(kStageStride >= kCheckGap);

constexpr std::uint32_t code_of(std::uint32_t entry) {
  return entry % kRow;
}
constexpr std::uint32_t byte_of(std::uint32_t entry) {
  return entry / kRow;
}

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

}  // namespace

// The dictionary of one strip: its table, and the entry that each code was made from, which
// names the code emitted then and the entry to put back.
struct alignas(64) detail::LzwLane {
  std::uint16_t table[kTableEntries];
  std::uint32_t filled[std::size_t{1} << kMaxBits];
};

namespace {

using detail::LzwLane;

// The encoding of one strip. The loops run on local copies of the state that changes per byte
// and hand it back before anything rare happens: a wider code, a table started over, a ratio
// check.
class StripEncoder {
 public:
  StripEncoder(LzwLane& lane, std::span<const std::uint8_t> strip, std::uint8_t* out)
      : table_(lane.table),
        filled_(lane.filled),
        in_(strip.data() + 1),
        end_(strip.data() + strip.size()),
        counted_from_(strip.data()),
        check_at_(strip.data() + kCheckGap),
        prefix_(strip.front()),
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

  /// Walks `length` bytes of each lane side by side: the encoders of `lanes` in that order,
  /// which use `tables[0]` to `tables[N - 1]`.
  template <std::size_t N>
  friend void run_lanes(const std::array<StripEncoder*, N>& lanes, std::size_t length,
                        LzwLane* tables, std::uint8_t* stage);

  /// The bytes left to walk.
  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - in_); }

  /// The entries the strip added: a miss each.
  std::size_t misses() const noexcept { return entries_ + (next_ - kFirstFree); }

 private:
  void set_event() noexcept { event_ = bits_ < kMaxBits ? max_code(bits_) + 1 : kTableFull; }

  void after_miss();
  void pack();
  void start_over();
  void put_back();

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
  // The code the next entry gets, and the first whose code is not yet in the stream.
  std::uint32_t next_ = kFirstFree;
  std::uint32_t packed_ = kFirstFree;
  // The code at which the code width grows or the table fills.
  std::uint32_t event_ = 0;
  // The entries added before the table was last started over.
  std::size_t entries_ = 0;
  unsigned bits_ = kMinBits;
  BitWriter writer_;
};

void StripEncoder::run_branchless() {
  std::uint16_t* const table = table_;
  std::uint32_t* const filled = filled_;
  const std::uint8_t* in = in_;
  const std::uint8_t* const end = end_;
  std::uint32_t prefix = prefix_;
  std::uint32_t next = next_;
  std::uint32_t event = event_;
  const std::uint8_t* check_at = check_at_;
  while (in != end) {
    const std::uint32_t byte = *in++;
    const std::uint32_t entry = byte * kRow + prefix;
    const std::uint32_t code = table[entry];
    // A miss reads the byte back: the string ends, and the byte starts the next one.
    const std::uint32_t missed = code < 256;
    filled[next] = entry;
    table[entry] = static_cast<std::uint16_t>(code + ((next - code) & (0u - missed)));
    next += missed;
    prefix = code;
    if (next >= event || in >= check_at) [[unlikely]] {
      if (!missed) continue;  // libtiff checks the ratio only when it adds an entry
      in_ = in;
      prefix_ = prefix;
      next_ = next;
      after_miss();
      prefix = prefix_;
      next = next_;
      event = event_;
      check_at = check_at_;
    }
  }
  in_ = in;
  prefix_ = prefix;
  next_ = next;
}

void StripEncoder::run_branching() {
  std::uint16_t* const table = table_;
  std::uint32_t* const filled = filled_;
  const std::uint8_t* in = in_;
  const std::uint8_t* const end = end_;
  std::uint32_t prefix = prefix_;
  std::uint32_t next = next_;
  while (in != end) {
    const std::uint32_t byte = *in++;
    const std::uint32_t entry = byte * kRow + prefix;
    const std::uint32_t code = table[entry];
    if (code >= 256) {
      prefix = code;
      continue;
    }
    filled[next] = entry;
    table[entry] = static_cast<std::uint16_t>(next);
    ++next;
    prefix = byte;
    if (next >= event_ || in >= check_at_) {
      in_ = in;
      prefix_ = prefix;
      next_ = next;
      after_miss();
      prefix = prefix_;
      next = next_;
    }
  }
  in_ = in;
  prefix_ = prefix;
  next_ = next;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUARL_LZW_PORTABLE)
#define QUARL_LZW_ASM 1
#endif

#if QUARL_LZW_ASM
// clang-format off
// One byte of lane k, as the compiler would not write it: ten instructions, the miss flag set
// once and used by both the conditional move and the add. Every lane's bytes, table and codes are
// at fixed distances from the same registers, so that four lanes fit in the registers.
#define QUARL_LZW_STEP(k)                                                    \
  "movzbl %c[stride]*" #k "(%[stage],%[i]), %k[entry]\n\t"                  \
  "imul %[row], %k[entry], %k[entry]\n\t"                                   \
  "add %k[prefix" #k "], %k[entry]\n\t"                                     \
  "movzwl %c[lane]*" #k "(%[lanes],%[entry],2), %k[prefix" #k "]\n\t"       \
  "mov %k[entry], %c[lane]*" #k "+%c[filled](%[lanes],%[next" #k "],4)\n\t" \
  "mov %k[next" #k "], %k[value]\n\t"                                       \
  "cmp $256, %k[prefix" #k "]\n\t"                                          \
  "cmovae %k[prefix" #k "], %k[value]\n\t"                                  \
  "mov %w[value], %c[lane]*" #k "(%[lanes],%[entry],2)\n\t"                 \
  "adc $0, %[next" #k "]\n\t"
#define QUARL_LZW_LOOP(steps) "1:\n\t" steps "inc %[i]\n\t" "cmp %[stop], %[i]\n\t" "jb 1b\n\t"
#define QUARL_LZW_INPUTS                                                         \
  [stage] "r"(stage), [lanes] "r"(tables), [stop] "rm"(stop), [row] "i"(kRow), \
  [stride] "i"(kStageStride), [lane] "i"(sizeof(LzwLane)),                      \
  [filled] "i"(offsetof(LzwLane, filled))
#define QUARL_LZW_TEMPORARIES [entry] "=&r"(entry), [value] "=&r"(value)
// clang-format on
#endif

// Walks `length` bytes of each lane (strips too short for a ratio check) without a branch per
// byte, the lanes interleaved so that each one's table reads overlap the others'. Each step
// stores into the entry it read: the new code after a miss, the code it holds after a hit.
template <std::size_t N>
void run_lanes(const std::array<StripEncoder*, N>& lanes, std::size_t length, LzwLane* tables,
               [[maybe_unused]] std::uint8_t* stage) {
  // Per lane: the code the next entry gets and the code at which something rare happens.
  const std::uint8_t* in[N];
  std::uint64_t prefix[N], next[N], event[N];
  const auto load = [&](std::size_t k) {
    prefix[k] = lanes[k]->prefix_;
    next[k] = lanes[k]->next_;
    event[k] = lanes[k]->event_;
  };
  const auto store = [&](std::size_t k, const std::uint8_t* at) {
    lanes[k]->in_ = at;
    lanes[k]->prefix_ = static_cast<std::uint32_t>(prefix[k]);
    lanes[k]->next_ = static_cast<std::uint32_t>(next[k]);
  };
  for (std::size_t k = 0; k < N; ++k) {
    in[k] = lanes[k]->in_;
    load(k);
#if QUARL_LZW_ASM
    std::memcpy(stage + k * kStageStride, in[k], length);
#endif
  }
  std::size_t i = 0;
  while (i < length) {
    // A step adds at most one code per lane, so no lane reaches its event before `stop`, except
    // on the last step: the steps up to it need no check.
    std::size_t stop = length;
    for (std::size_t k = 0; k < N; ++k) stop = std::min<std::size_t>(stop, i + event[k] - next[k]);
#if QUARL_LZW_ASM
    std::uint64_t entry, value;
    // clang-format off
    if constexpr (N == 1) {
      asm volatile(QUARL_LZW_LOOP(QUARL_LZW_STEP(0))
                   : [i] "+r"(i), [prefix0] "+r"(prefix[0]), [next0] "+r"(next[0]),
                     QUARL_LZW_TEMPORARIES
                   : QUARL_LZW_INPUTS
                   : "cc", "memory");
    } else if constexpr (N == 2) {
      asm volatile(QUARL_LZW_LOOP(QUARL_LZW_STEP(0) QUARL_LZW_STEP(1))
                   : [i] "+r"(i), [prefix0] "+r"(prefix[0]), [next0] "+r"(next[0]),
                     [prefix1] "+r"(prefix[1]), [next1] "+r"(next[1]), QUARL_LZW_TEMPORARIES
                   : QUARL_LZW_INPUTS
                   : "cc", "memory");
    } else if constexpr (N == 3) {
      asm volatile(QUARL_LZW_LOOP(QUARL_LZW_STEP(0) QUARL_LZW_STEP(1) QUARL_LZW_STEP(2))
                   : [i] "+r"(i), [prefix0] "+r"(prefix[0]), [next0] "+r"(next[0]),
                     [prefix1] "+r"(prefix[1]), [next1] "+r"(next[1]), [prefix2] "+r"(prefix[2]),
                     [next2] "+r"(next[2]), QUARL_LZW_TEMPORARIES
                   : QUARL_LZW_INPUTS
                   : "cc", "memory");
    } else {
      static_assert(N == 4);
      asm volatile(QUARL_LZW_LOOP(QUARL_LZW_STEP(0) QUARL_LZW_STEP(1) QUARL_LZW_STEP(2)
                                  QUARL_LZW_STEP(3))
                   : [i] "+r"(i), [prefix0] "+r"(prefix[0]), [next0] "+r"(next[0]),
                     [prefix1] "+r"(prefix[1]), [next1] "+r"(next[1]), [prefix2] "+r"(prefix[2]),
                     [next2] "+r"(next[2]), [prefix3] "+r"(prefix[3]), [next3] "+r"(next[3]),
                     QUARL_LZW_TEMPORARIES
                   : QUARL_LZW_INPUTS
                   : "cc", "memory");
    }
    // clang-format on
#else
    for (; i < stop; ++i) {
      for (std::size_t k = 0; k < N; ++k) {
        const auto entry =
            static_cast<std::uint32_t>(in[k][i]) * kRow + static_cast<std::uint32_t>(prefix[k]);
        const std::uint16_t code = tables[k].table[entry];
        const bool missed = code < 256;
        tables[k].filled[next[k]] = entry;
        tables[k].table[entry] = missed ? static_cast<std::uint16_t>(next[k]) : code;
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
  if (next_ >= event_) {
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
  const std::int64_t out_bits = out_bits_ + static_cast<std::int64_t>((next_ - packed_) * bits_);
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
  std::uint32_t code = packed_;
  for (; code + 4 <= next_; code += 4) {
    const std::uint32_t* entries = filled_ + code;
    std::uint64_t four = code_of(entries[0]);
    four = four << bits_ | code_of(entries[1]);
    four = four << bits_ | code_of(entries[2]);
    four = four << bits_ | code_of(entries[3]);
    writer_.put(four, 4 * bits_);
  }
  for (; code < next_; ++code) writer_.put(code_of(filled_[code]), bits_);
  out_bits_ += static_cast<std::int64_t>((next_ - packed_) * bits_);
  packed_ = next_;
}

// The Clear code at the current width, then 9-bit codes from 258 on.
void StripEncoder::start_over() {
  pack();
  writer_.put(kClear, bits_);
  put_back();
  entries_ += next_ - kFirstFree;
  next_ = packed_ = kFirstFree;
  out_bits_ = bits_;
  bits_ = kMinBits;
  set_event();
  last_ratio_ = 0;
  counted_from_ = in_;
  check_at_ = counted_from_ + checkpoint_;
}

// Empties the entries of the codes given out since the table was last started over.
void StripEncoder::put_back() {
  for (std::uint32_t code = kFirstFree; code < next_; ++code) {
    table_[filled_[code]] = static_cast<std::uint16_t>(byte_of(filled_[code]));
  }
}

// The last code, then the end code at the width that the decoder, which adds an entry for the
// last code too, reads it with.
std::size_t StripEncoder::finish() {
  pack();
  writer_.put(prefix_, bits_);
  const std::uint32_t next = next_ + 1;
  if (next == kTableFull) {
    writer_.put(kClear, bits_);
    bits_ = kMinBits;
  } else if (next > max_code(bits_)) {
    ++bits_;
  }
  writer_.put(kEndOfInformation, bits_);
  put_back();
  return writer_.finish();
}

// The tables are read at random, a few bytes here and there in 8 MB: on huge pages, where the
// system gives them on request, those reads miss far fewer address translations.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLanesSize =
    (LzwEncoder::kLanes * sizeof(LzwLane) + kHugePage - 1) / kHugePage * kHugePage;

LzwLane* allocate_lanes() {
  void* memory = ::operator new (kLanesSize, std::align_val_t{kHugePage});
#ifdef MADV_HUGEPAGE
  madvise(memory, kLanesSize, MADV_HUGEPAGE);
#endif
  return static_cast<LzwLane*>(memory);
}

}  // namespace

void LzwEncoder::FreeLanes::operator()(LzwLane* lanes) const noexcept {
  ::operator delete (lanes, std::align_val_t{kHugePage});
}

LzwEncoder::LzwEncoder()
    : lanes_(allocate_lanes()),
      stage_(std::make_unique_for_overwrite<std::uint8_t[]>(kLanes * kStageStride)) {
  // Every entry starts out missing: it holds its byte.
  for (std::size_t k = 0; k < kLanes; ++k) {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      std::fill_n(lanes_[k].table + std::size_t{byte} * kRow, kRow,
                  static_cast<std::uint16_t>(byte));
    }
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

std::size_t LzwEncoder::encode(std::span<const std::uint8_t> strip, std::uint8_t* out) {
  Strip one{strip, out};
  encode({&one, 1});
  return one.size;
}

void LzwEncoder::encode(std::span<Strip> strips) {
  // Strips long enough for ratio checks, and empty ones, go alone; the rest side by side.
  const auto side_by_side = [](const Strip& strip) {
    return !strip.in.empty() && strip.in.size() <= kCheckGap;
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
    std::size_t count = 0;
    while (count < kLanes && at + count < strips.size() && side_by_side(strips[at + count])) {
      ++count;
    }
    if (count >= 2) {
      encode_side_by_side(strips.subspan(at, count));
      at += count;
      continue;
    }
    StripEncoder encoder(lanes_[0], strip.in, strip.out);
    if (strip.in.size() > kCheckGap) {
      encoder.run_branchless();
    } else if (mostly_misses_) {
      encoder.run_branching();
    } else {
      run_lanes<1>({&encoder}, encoder.left(), lanes_.get(), stage_.get());
    }
    // Strings of barely more than one byte: most bytes miss, and branches predict that well.
    mostly_misses_ = encoder.misses() * 10 > strip.in.size() * 6;
    strip.size = encoder.finish();
    ++at;
  }
}

void LzwEncoder::encode_side_by_side(std::span<Strip> strips) {
  // The longest first, so that the lanes still walking when a shorter strip ends are always the
  // first ones.
  std::array<Strip*, kLanes> order{};
  for (std::size_t k = 0; k < strips.size(); ++k) order[k] = &strips[k];
  std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(strips.size()),
                   [](const Strip* a, const Strip* b) { return a->in.size() > b->in.size(); });
  std::array<std::optional<StripEncoder>, kLanes> encoders;
  for (std::size_t k = 0; k < strips.size(); ++k) {
    encoders[k].emplace(lanes_[k], order[k]->in, order[k]->out);
  }
  static_assert(kLanes == 4);
  LzwLane* const tables = lanes_.get();
  std::uint8_t* const stage = stage_.get();
  for (std::size_t walking = strips.size(); walking > 0;) {
    // As far as the shortest of them goes.
    const std::size_t length = encoders[walking - 1]->left();
    const auto lane = [&](std::size_t k) { return &*encoders[k]; };
    switch (walking) {
      case 1:
        run_lanes<1>({lane(0)}, length, tables, stage);
        break;
      case 2:
        run_lanes<2>({lane(0), lane(1)}, length, tables, stage);
        break;
      case 3:
        run_lanes<3>({lane(0), lane(1), lane(2)}, length, tables, stage);
        break;
      default:
        run_lanes<4>({lane(0), lane(1), lane(2), lane(3)}, length, tables, stage);
        break;
    }
    while (walking > 0 && encoders[walking - 1]->left() == 0) --walking;
  }
  for (std::size_t k = 0; k < strips.size(); ++k) order[k]->size = encoders[k]->finish();
}

}  // namespace quarl::tiff
