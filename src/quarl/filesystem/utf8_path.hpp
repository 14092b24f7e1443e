// Paths as UTF-8 text and back. Every path the program shows, sends to a worker or keys a table
// with is UTF-8, whatever the platform's own path encoding (bytes on POSIX, UTF-16 on Windows),
// so that no name ever goes through a legacy code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarl {

/// The path of UTF-8 `text`. On POSIX the bytes are taken as they are, so names that are not
/// valid UTF-8 still reach the same file.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(text);
  } else {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
}

/// The path as UTF-8 text (its bytes as they are on POSIX).
inline std::string path_to_utf8(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return path.native();
  } else {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
}

}  // namespace quarl
