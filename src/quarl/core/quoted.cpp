/*
 * Turns arbitrary bytes into a delimited literal in one left-to-right pass. quoted_form picks the
 * delimiter, then takes one character at a time off the front of its view: decode_utf8 validates
 * the sequence, is_printable decides whether its bytes are copied unchanged, and append_escape
 * writes the others in hex. Bytes that fail to decode are consumed singly, so each turn shortens
 * the view and the loop ends.
 */
#include "quarl/core/quoted.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace quarl {
namespace {

struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};

// One UTF-8 sequence at the start of `text`, or nothing when the bytes are not valid UTF-8.
std::optional<DecodedChar> decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length;
  char32_t code_point;
  if (lead < 0x80) return DecodedChar{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six low bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. This refuses overlong
  // forms, such as C0 80, which decodes to 0 and falls below 0x80.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kMinimum[length] || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return DecodedChar{code_point, length};
}

// Control, format, separator, private-use and non-characters are escaped; the rest is shown.
bool is_printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c <= 0xA0 || c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
    return false;
  }
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

void append_escape(std::string& out, char32_t c) {
  char buffer[16];
  if (c <= 0xFF) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
  } else if (c <= 0xFFFF) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buffer;
}

}  // namespace

std::string quoted_form(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are chosen only when that avoids escaping; a text holding both kinds stays in
  // single quotes, with its single quotes escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  while (!text.empty()) {
    const auto decoded = decode_utf8(text);
    if (!decoded) {
      append_escape(out, static_cast<std::uint8_t>(text[0]));
      // Dropping just the one byte lets a valid character right after it survive: E2 41 becomes
      // \xe2 followed by A.
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code_point;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (is_printable(c)) {
      out.append(text.substr(0, decoded->length));
    } else {
      append_escape(out, c);
    }
    text.remove_prefix(decoded->length);
  }
  out += quote;
  return out;
}

}  // namespace quarl
