/*
 * Checks the byte encoding of a Receipt in both directions: valid receipts must survive to_wire
 * and receipt_from_wire unchanged, and damaged bytes must raise ValueError. The damaged inputs are
 * cut from or built like one encoded sample, whose exact layout is pinned by the last test.
 */
#include "quarl/core/pipeline/receipt.hpp"

#include <gtest/gtest.h>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

using namespace std::string_literals;

class ReceiptWireRoundTrip : public testing::TestWithParam<Receipt> {};

TEST_P(ReceiptWireRoundTrip, GivesBackAnEqualReceipt) {
  EXPECT_EQ(receipt_from_wire(to_wire(GetParam())), GetParam());
}

// The paths cover non-ASCII text, a line break and an empty string, and the counts 2^33 and 2^40
// would be lost if a field were only 32 bits wide.
INSTANTIATE_TEST_SUITE_P(Receipts, ReceiptWireRoundTrip,
                         testing::Values(Receipt{}, Receipt{true, false, {}, 7},
                                         Receipt{false, false, {}, 0, true},
                                         Receipt{true,
                                                 true,
                                                 {{"/out/rock.tiff", 1},
                                                  {"/out/caf\xc3\xa9 n\xc2\xa0me\n.png", 3},
                                                  {"", 0},
                                                  {"/out/many.exr", std::size_t{1} << 40}},
                                                 std::size_t{1} << 33}));

struct MalformedCase {
  std::string name;
  std::string bytes;
  // Found by GoogleTest through argument-dependent lookup; it prints the case name instead of
  // unreadable bytes.
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedReceiptTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedReceiptTest, IsRefused) {
  EXPECT_THROW(receipt_from_wire(GetParam().bytes), ValueError);
}

const std::string kOneEntry = to_wire(Receipt{true, true, {{"a.png", 2}}, 3});
// Numbers are eight bytes, lowest first. The s suffix keeps the embedded zeros, which a plain
// literal would lose at the first one.
const std::string kLeftAlone = "\x03\0\0\0\0\0\0\0"s;
const std::string kCountOne = "\x01\0\0\0\0\0\0\0"s;
// A four-byte path length of 5, the path, then an eight-byte count of 2: 17 bytes.
const std::string kEntry = "\x05\0\0\0a.png\x02\0\0\0\0\0\0\0"s;

// In the 36-byte sample the flags take bytes 0 and 1, the next number 2 to 9 and the entry count
// 10 to 17, so cuts at 6 and 14 land inside those numbers. The overlong path claims 255 bytes
// where 5 follow.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedReceiptTest,
    testing::Values(
        MalformedCase{"empty", ""},
        MalformedCase{"flag_not_boolean", "\x02\x00"s + std::string(8, '\0')},
        MalformedCase{"left_alone_truncated", kOneEntry.substr(0, 6)},
        MalformedCase{"count_truncated", kOneEntry.substr(0, 14)},
        MalformedCase{"entry_truncated", kOneEntry.substr(0, kOneEntry.size() - 1)},
        MalformedCase{"path_longer_than_data",
                      "\x01\x01"s + kLeftAlone + kCountOne + "\xff\0\0\0a.png"s},
        MalformedCase{"count_beyond_data",
                      "\x01\x01"s + kLeftAlone + "\xff\xff\xff\xff\xff\xff\xff\x7f"s + kEntry},
        MalformedCase{"duplicate_path",
                      "\x01\x01"s + kLeftAlone + "\x02\0\0\0\0\0\0\0"s + kEntry + kEntry},
        MalformedCase{"trailing_bytes", kOneEntry + "x"},
        MalformedCase{"no_image_not_boolean", kOneEntry.substr(0, kOneEntry.size() - 1) + "\x02"s}),
    [](const auto& info) { return info.param.name; });

// The malformed inputs above are edits of this layout, so they must match what is encoded.
TEST(ReceiptWire, FixturesFollowTheEncodedLayout) {
  // The closing "\0"s is the one-byte no_image flag, false here.
  EXPECT_EQ(kOneEntry, "\x01\x01"s + kLeftAlone + kCountOne + kEntry + "\0"s);
}

}  // namespace
}  // namespace quarl
