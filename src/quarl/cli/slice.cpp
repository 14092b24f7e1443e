#include "quarl/cli/slice.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"

namespace quarl {
namespace {

std::vector<std::string_view> split_at_colons(std::string_view text);
std::optional<std::int64_t> parse_part(std::string_view part);
bool is_blank(char c);

}  // namespace

IndexSlice parse_slice(std::string_view text) {
  const std::vector<std::string_view> parts = split_at_colons(text);
  // Every part is checked before the count, so "1:x:0:4" reports the bad integer.
  std::vector<std::optional<std::int64_t>> values;
  values.reserve(parts.size());
  for (const std::string_view part : parts) values.push_back(parse_part(part));

  switch (values.size()) {
    case 1: {
      const auto index = values[0];
      if (!index) throw ValueError("Index is empty.");
      // -1 + 1 would be 0, an empty selection; the last index is "from -1 to the end".
      // At the top of the range n + 1 would overflow; no axis reaches that far, so "to the end"
      // selects the same nothing.
      if (*index == -1 || *index == std::numeric_limits<std::int64_t>::max()) {
        return IndexSlice{.start = *index, .stop = std::nullopt, .step = std::nullopt};
      }
      return IndexSlice{.start = *index, .stop = *index + 1, .step = std::nullopt};
    }
    case 2:
      return IndexSlice{.start = values[0], .stop = values[1], .step = std::nullopt};
    case 3:
      if (values[2] == 0) throw ValueError("Slice step cannot be zero.");
      return IndexSlice{.start = values[0], .stop = values[1], .step = values[2]};
    default:
      throw ValueError("Too many values in " + quoted_form(text) + ".");
  }
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // from_chars takes a minus but no plus; a sign followed by another sign is not a number.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

namespace {

std::vector<std::string_view> split_at_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t colon; (colon = text.find(':')) != std::string_view::npos;) {
    parts.push_back(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  parts.push_back(text);
  return parts;
}

// An empty part is an omitted bound; anything else must be an integer.
std::optional<std::int64_t> parse_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  const auto value = parse_integer(part);
  if (!value) throw ValueError(quoted_form(part) + " is not a valid integer.");
  return value;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace
}  // namespace quarl
