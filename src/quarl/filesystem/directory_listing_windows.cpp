// FindFirstFileW, whose records carry the attributes, so that no entry costs another call.
// Reparse points (symbolic links, junctions) to directories are links and are not followed.
#ifdef _WIN32
#include <windows.h>

#include <string_view>
#include <system_error>

#include "quarl/filesystem/directory_listing.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

// Shell-style matching of a UTF-8 name, byte by byte, as fnmatch without flags does it for the
// patterns the search uses: `*`, `?`, and `[...]` sets of single characters.
bool matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '[') {
      const std::size_t close = pattern.find(']', p + 1);
      if (close != std::string_view::npos &&
          pattern.substr(p + 1, close - p - 1).find(name[n]) != std::string_view::npos) {
        p = close + 1;
        ++n;
        continue;
      }
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
      continue;
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    n = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_regular_file_now(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

DirectoryListing list_directory(const std::filesystem::path& directory,
                                const std::string& pattern) {
  DirectoryListing listing;
  WIN32_FIND_DATAW found{};
  const std::wstring query = (directory / L"*").native();
  HANDLE search = ::FindFirstFileExW(query.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // A directory that cannot be read (no permission, removed meanwhile) says why; the search
  // reports it and goes on with the others.
  if (search == INVALID_HANDLE_VALUE) {
    listing.failure = std::system_category().message(static_cast<int>(::GetLastError()));
    return listing;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::filesystem::path path = directory / found.cFileName;
    const DWORD attributes = found.dwFileAttributes;
    const bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool is_device = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    if (is_directory && !is_link) {
      listing.subdirectories.push_back(std::move(path));
    } else if (is_device || (is_link && !is_regular_file_now(path))) {
      // A link to a directory is not followed; a device or a link to nothing is no input.
    } else {
      const std::string utf8_name = path_to_utf8(path.filename());
      if (matches(pattern, utf8_name)) listing.match_names.append(utf8_name).push_back('\0');
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return listing;
}

bool is_directory_now(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace quarl
#endif
