/*
 * Wraps PCRE2 compilation and global replacement on 8-bit code units. The constructor compiles the
 * pattern once into a Code that copies of the Regex share, and replace_all runs it repeatedly over
 * the text, building the result from the stretches between matches and the callback's output.
 * remove_all is the same pass with an empty replacement.
 */
#include "quarl/core/regex.hpp"

// Must come before pcre2.h, which uses it to map the generic pcre2_ names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "quarl/core/errors.hpp"

namespace quarl {

// Sole owner of the compiled pattern; copying is deleted because two owners would free it twice.
struct Regex::Code {
  explicit Code(pcre2_code* compiled) : code(compiled) {}
  ~Code() { pcre2_code_free(code); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  pcre2_code* code;
};

namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// Each replace_all call gets its own match block, so calls sharing one compiled pattern do not
// overwrite each other's offsets.
MatchData match_data_for(const pcre2_code* code) {
  return {pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free};
}

}  // namespace

Regex::Regex(std::string_view pattern, Flags flags) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const std::uint32_t options =
      (flags.caseless ? PCRE2_CASELESS : 0u) | (flags.extended ? PCRE2_EXTENDED : 0u);
  // Without PCRE2_UTF and PCRE2_UCP, character classes and caseless matching are ASCII-only.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    throw ValueError("Invalid regular expression " + std::string(pattern) + ": " +
                     reinterpret_cast<const char*>(message));
  }
  code_ = std::make_shared<const Code>(code);
}

std::string Regex::remove_all(std::string_view text) const {
  return replace_all(text, [](std::string_view) { return std::string(); });
}

std::string Regex::replace_all(
    std::string_view text, const std::function<std::string(std::string_view)>& replacement) const {
  const auto match = match_data_for(code_->code);
  std::string result;
  std::size_t offset = 0;
  // End of the input already accounted for in the result. It lags behind offset after an empty
  // match, so the character stepped over is still copied with the next stretch.
  std::size_t copied = 0;
  // Equality is allowed so that a pattern can match empty at the very end. For example, x* on "ab"
  // with "-" as replacement matches at 0, 1 and 2 and gives "-a-b-"; offset then becomes 3 and the
  // loop stops.
  while (offset <= text.size()) {
    // Matching from an offset within the whole text lets lookbehinds see what precedes it.
    if (pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0,
                    match.get(), nullptr) < 0) {
      break;
    }
    const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match.get());
    result.append(text.substr(copied, range[0] - copied));
    result += replacement(text.substr(range[0], range[1] - range[0]));
    copied = range[1];
    offset = range[1] > range[0] ? range[1] : range[1] + 1;  // step over empty matches
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace quarl
