// Regex: a compiled PCRE2 regular expression for the few patterns whose exact semantics matter
// (ASCII-only classes, case-insensitive and free-spacing modes).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quarl {

class Regex {
 public:
  struct Flags {
    bool caseless = false;
    /// White space in the pattern only separates its pieces.
    bool extended = false;
  };

  /// Compiles `pattern` with ASCII semantics (\d is 0-9 only); a ValueError when it is invalid.
  Regex(std::string_view pattern, Flags flags);

  /// `text` with every non-overlapping match, left to right, removed.
  std::string remove_all(std::string_view text) const;
  /// `text` with every non-overlapping match, left to right, replaced by `replacement(match)`.
  std::string replace_all(std::string_view text,
                          const std::function<std::string(std::string_view)>& replacement) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;  // immutable and shared by copies of one pipeline
};

}  // namespace quarl
