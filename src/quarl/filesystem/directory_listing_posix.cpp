// readdir with the entry types it reports, so that most entries cost no stat call.
#ifndef _WIN32
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "quarl/filesystem/directory_listing.hpp"

namespace quarl {
namespace {

// Only regular files are inputs: a FIFO would make the reader wait for ever, and a device or a
// socket holds no texture.
enum class EntryType { directory, file, other };

EntryType entry_type(unsigned char d_type, const std::filesystem::path& path) {
  struct stat status {};
  if (d_type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &status) != 0) return EntryType::other;
    if (S_ISDIR(status.st_mode)) return EntryType::directory;
    if (S_ISREG(status.st_mode)) return EntryType::file;
    if (!S_ISLNK(status.st_mode)) return EntryType::other;
    d_type = DT_LNK;
  }
  if (d_type == DT_DIR) return EntryType::directory;
  if (d_type == DT_REG) return EntryType::file;
  if (d_type != DT_LNK) return EntryType::other;
  // A link counts as what it points to, if that is a regular file; links to directories are not
  // followed, and a link that points nowhere is nothing to convert.
  if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return EntryType::file;
  return EntryType::other;
}

}  // namespace

DirectoryListing list_directory(const std::filesystem::path& directory,
                                const std::string& pattern) {
  DirectoryListing listing;
  // A directory that cannot be read (no permission, removed meanwhile) says why; the search
  // reports it and goes on with the others.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  if (!stream) {
    listing.failure = std::strerror(errno);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) listing.failure = std::strerror(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Most entries are regular files with a known type: no path is made for them.
    if (entry->d_type != DT_REG) {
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
