// readdir with the entry types it reports, so that most entries cost no stat call.
#ifndef _WIN32
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <memory>

#include "quarl/filesystem/directory_listing.hpp"

namespace quarl {
namespace {

enum class EntryType { directory, link_to_directory, file, gone };

EntryType entry_type(unsigned char d_type, const std::filesystem::path& path) {
  struct stat status {};
  if (d_type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &status) != 0) return EntryType::gone;
    if (S_ISDIR(status.st_mode)) return EntryType::directory;
    d_type = S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
  }
  if (d_type == DT_DIR) return EntryType::directory;
  if (d_type != DT_LNK) return EntryType::file;
  // A link that points nowhere (or into a loop) is a file: it is the user's to sort out.
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return EntryType::link_to_directory;
  }
  return EntryType::file;
}

}  // namespace

DirectoryListing list_directory(const std::filesystem::path& directory,
                                const std::string& pattern) {
  DirectoryListing listing;
  // A directory that cannot be read (no permission, removed meanwhile) is skipped silently.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  if (!stream) return listing;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Most entries are files with a known type: no path is made for them.
    const bool known_file =
        entry->d_type != DT_UNKNOWN && entry->d_type != DT_DIR && entry->d_type != DT_LNK;
    if (!known_file) {
      std::filesystem::path path = directory / name;
      const EntryType type = entry_type(entry->d_type, path);
      if (type == EntryType::directory) listing.subdirectories.push_back(std::move(path));
      if (type != EntryType::file) continue;
    }
    if (::fnmatch(pattern.c_str(), entry->d_name, 0) == 0) {
      listing.match_names.append(name).push_back('\0');
    }
  }
  return listing;
}

bool is_directory_now(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace quarl
#endif
