// The `Slice` parameter type of the command line: a single index or a slice in the
// [START]:[STOP][:STEP] notation, turned into an `IndexSlice`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarl/core/texture/filter/index_slice.hpp"

namespace quarl {

/// What the help page shows as the value of a `Slice` option.
inline constexpr std::string_view kSliceMetavar = "INDEX|[START]:[STOP][:STEP]";

/// Parses "N" (exactly index N; -1 is the last index) or "[START]:[STOP][:STEP]". Raises a
/// ValueError with the message that the command line reports for the option.
IndexSlice parse_slice(std::string_view text);

/// A decimal integer with an optional sign and optional surrounding blanks; nothing for any other
/// text, including values outside the 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace quarl
