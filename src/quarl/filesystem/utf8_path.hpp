// Paths as UTF-8 text and back. Every path the program shows, sends to a worker or keys a table
// with is UTF-8, whatever the platform's own path encoding (bytes on POSIX, UTF-16 on Windows),
// so that no name ever goes through a legacy code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarl {

/// The path of UTF-8 `text`. On POSIX the bytes are taken as they are, so names that are not
/// valid UTF-8 still reach the same file.
inline std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

/// The path as UTF-8 text (its bytes as they are on POSIX).
inline std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

}  // namespace quarl
