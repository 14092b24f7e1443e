// One directory's entries as the input search sees them, from the operating system: one
// implementation per platform.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarl {

/// What a directory listing holds that the search cares about.
struct DirectoryListing {
  // UTF-8 names of the regular files that match, each ended by a NUL: one string, not one
  // path per file, so a directory of thousands of files costs little.
  std::string match_names;
  std::vector<std::filesystem::path> subdirectories;  // real directories, not links to them
  // Why the directory could not be listed (whole or in part); empty when it could.
  std::string failure;
};

/// The regular files in `directory` (links to regular files included) whose names match the
/// shell-style `pattern` (`*`, `?`, `[...]`), and its subdirectories; links to directories, FIFOs,
/// devices and links that point nowhere are in neither. A directory that cannot be read says why
/// in `failure`.
DirectoryListing list_directory(const std::filesystem::path& directory, const std::string& pattern);

/// Whether `path` is a directory at this moment, following links.
bool is_directory_now(const std::filesystem::path& path);

}  // namespace quarl
