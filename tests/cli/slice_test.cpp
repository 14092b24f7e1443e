/*
 * Exercises parse_slice with texts it accepts and texts it must reject with a ValueError. Accepted
 * texts are checked either by the indices that resolve(5) yields or by the bounds and step of the
 * IndexSlice itself, because different bounds can select the same elements. Each table row runs as
 * a test of its own, read through GetParam().
 */
#include "quarl/cli/slice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Each value resolved against an axis of five elements, as a frame filter would.
struct SliceCase {
  std::string text;
  std::vector<std::int64_t> selected;
};

class SliceSelects : public testing::TestWithParam<SliceCase> {};

TEST_P(SliceSelects, ResolvesLikeThePythonNotation) {
  EXPECT_EQ(parse_slice(GetParam().text).resolve(5), GetParam().selected);
}

// With five elements, "-3:-1" runs from 2 up to but not including 4, which gives 2 and 3. "7" lies
// past the end and selects nothing instead of failing. The last row is the largest signed 64-bit
// integer, for which a stop of index + 1 would overflow.
INSTANTIATE_TEST_SUITE_P(
    Values, SliceSelects,
    testing::Values(SliceCase{"0", {0}}, SliceCase{"3", {3}}, SliceCase{"-1", {4}},
                    SliceCase{"-2", {3}}, SliceCase{"-5", {0}}, SliceCase{"7", {}},
                    SliceCase{" 2 ", {2}}, SliceCase{"+2", {2}}, SliceCase{"1:", {1, 2, 3, 4}},
                    SliceCase{":", {0, 1, 2, 3, 4}}, SliceCase{"::2", {0, 2, 4}},
                    SliceCase{"::-1", {4, 3, 2, 1, 0}}, SliceCase{"-3:-1", {2, 3}},
                    SliceCase{"1:4:2", {1, 3}}, SliceCase{"::", {0, 1, 2, 3, 4}},
                    SliceCase{"9223372036854775807", {}}));

TEST(ParseSlice, KeepsBoundsAbsentWhenOmitted) {
  // A lone index is a slice of one element, so 2 stops at 3. For -1 the stop stays absent, because
  // index + 1 would be 0 and -1:0 selects nothing.
  EXPECT_EQ(parse_slice("-1"), (IndexSlice{-1, std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_slice("2"), (IndexSlice{2, 3, std::nullopt}));
  EXPECT_EQ(parse_slice(":3"), (IndexSlice{std::nullopt, 3, std::nullopt}));
  EXPECT_EQ(parse_slice("::-1"), (IndexSlice{std::nullopt, std::nullopt, -1}));
}

struct SliceErrorCase {
  std::string text;
  std::string message;
};

class SliceRejects : public testing::TestWithParam<SliceErrorCase> {};

TEST_P(SliceRejects, WithTheMessageShownToTheUser) {
  try {
    parse_slice(GetParam().text);
    // Reached only if parse_slice returns; without it an accepted text would pass unnoticed.
    FAIL() << "accepted " << GetParam().text;
  } catch (const ValueError& error) {
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

// 9223372036854775808 is one more than a signed 64-bit integer can hold, so it is refused rather
// than wrapped. Messages show the text as a quoted literal: an apostrophe inside switches to
// double quotes, and the escape byte is spelled out as \x1b.
INSTANTIATE_TEST_SUITE_P(
    Values, SliceRejects,
    testing::Values(SliceErrorCase{"", "Index is empty."},
                    SliceErrorCase{"1:2:0", "Slice step cannot be zero."},
                    SliceErrorCase{"::0", "Slice step cannot be zero."},
                    SliceErrorCase{"a:2", "'a' is not a valid integer."},
                    SliceErrorCase{"1:2:3:4", "Too many values in '1:2:3:4'."},
                    // The first bad part is reported before the count of parts.
                    SliceErrorCase{"1:x:0:4", "'x' is not a valid integer."},
                    SliceErrorCase{" ", "' ' is not a valid integer."},
                    SliceErrorCase{"0x10", "'0x10' is not a valid integer."},
                    SliceErrorCase{"1.5", "'1.5' is not a valid integer."},
                    SliceErrorCase{"+-1", "'+-1' is not a valid integer."},
                    SliceErrorCase{"- 1", "'- 1' is not a valid integer."},
                    SliceErrorCase{"9223372036854775808",
                                   "'9223372036854775808' is not a valid integer."},
                    SliceErrorCase{"it's", "\"it's\" is not a valid integer."},
                    SliceErrorCase{"\x1b[31m", "'\\x1b[31m' is not a valid integer."}));

}  // namespace
}  // namespace quarl
