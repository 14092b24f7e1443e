#include "quarl/filesystem/input_paths.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <iterator>
#include <memory>
#include <utility>

namespace quarl {
namespace {

/// What a directory listing holds that the search cares about.
struct DirectoryListing {
  std::vector<std::filesystem::path> matches;         // non-directories whose name matches
  std::vector<std::filesystem::path> subdirectories;  // real directories, not links to them
};

DirectoryListing list_directory(const std::filesystem::path& directory, const std::string& pattern);
bool is_directory_now(const std::filesystem::path& path);
std::size_t component_count(const std::filesystem::path& path);

}  // namespace

InputPathEntry* InputPathMap::find(const std::filesystem::path& path) {
  const auto found = positions_.find(path.native());
  return found == positions_.end() ? nullptr : &entries_[found->second];
}

void InputPathMap::append(std::filesystem::path path,
                          std::optional<std::filesystem::path> base_directory) {
  positions_.emplace(path.native(), entries_.size());
  entries_.push_back({std::move(path), std::move(base_directory)});
}

void InputPathMap::reindex() {
  positions_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i)
    positions_.emplace(entries_[i].path.native(), i);
}

InputPaths::InputPaths(std::span<const std::filesystem::path> paths) {
  for (const std::filesystem::path& path : paths) merge(paths_, absolute_input_path(path), {});
}

bool InputPaths::has_directories() const {
  for (const InputPathEntry& entry : paths_) {
    if (is_directory_now(entry.path)) return true;
  }
  return false;
}

DirectorySearch InputPaths::search_in_directories(std::string pattern, bool add_results) {
  return DirectorySearch(*this, std::move(pattern), add_results);
}

void InputPaths::remove_directories() {
  paths_.remove_if([](const InputPathEntry& entry) { return is_directory_now(entry.path); });
}

void InputPaths::merge(InputPathMap& paths, const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& origin_path) {
  InputPathEntry* present = paths.find(path);
  if (present == nullptr) {
    paths.append(path, origin_path);
    return;
  }
  // The outermost given directory wins, so the mirrored tree under an output directory is the
  // same whichever order nested directories were given in.
  if (origin_path && (!present->base_directory ||
                      component_count(*origin_path) < component_count(*present->base_directory))) {
    present->base_directory = origin_path;
  }
}

DirectorySearch::DirectorySearch(InputPaths& owner, std::string pattern, bool add_results)
    : owner_(&owner), pattern_(std::move(pattern)), add_results_(add_results) {
  for (const InputPathEntry& entry : owner.paths_) roots_.push_back(entry.path);
}

std::optional<std::filesystem::path> DirectorySearch::next() {
  while (!finished_) {
    while (next_match_ < matches_.size()) {
      std::filesystem::path file = std::move(matches_[next_match_++]);
      const bool is_new = results_.find(file) == nullptr;
      InputPaths::merge(results_, file, root_);
      if (is_new) return file;
    }
    if (!pending_directories_.empty()) {
      const std::filesystem::path directory = std::move(pending_directories_.back());
      pending_directories_.pop_back();
      DirectoryListing listing = list_directory(directory, pattern_);
      matches_ = std::move(listing.matches);
      next_match_ = 0;
      // Reversed onto the stack, so the first subdirectory is searched completely first.
      std::move(listing.subdirectories.rbegin(), listing.subdirectories.rend(),
                std::back_inserter(pending_directories_));
      continue;
    }
    if (!open_next_directory()) finish();
  }
  return std::nullopt;
}

bool DirectorySearch::open_next_directory() {
  while (next_root_ < roots_.size()) {
    const std::filesystem::path& root = roots_[next_root_++];
    // A given directory is searched even when it is itself a link.
    if (is_directory_now(root)) {
      root_ = root;
      pending_directories_.push_back(root);
      return true;
    }
  }
  return false;
}

void DirectorySearch::finish() {
  finished_ = true;
  if (!add_results_) return;
  for (const InputPathEntry& entry : results_) {
    InputPaths::merge(owner_->paths_, entry.path, entry.base_directory);
  }
}

std::filesystem::path absolute_input_path(const std::filesystem::path& path) {
  const std::filesystem::path absolute =
      path.is_absolute() ? path : std::filesystem::current_path() / path;
  std::filesystem::path out;
  for (const std::filesystem::path& component : absolute) {
    if (component.empty() || component == ".") continue;
    out /= component;
  }
  return out;
}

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

DirectoryListing list_directory(const std::filesystem::path& directory,
                                const std::string& pattern) {
  DirectoryListing listing;
  // A directory that cannot be read (no permission, removed meanwhile) is skipped silently.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  if (!stream) return listing;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::filesystem::path path = directory / name;
    switch (entry_type(entry->d_type, path)) {
      case EntryType::directory:
        listing.subdirectories.push_back(std::move(path));
        break;
      case EntryType::file:
        if (::fnmatch(pattern.c_str(), entry->d_name, 0) == 0) {
          listing.matches.push_back(std::move(path));
        }
        break;
      case EntryType::link_to_directory:
      case EntryType::gone:
        break;
    }
  }
  return listing;
}

bool is_directory_now(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::size_t component_count(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

}  // namespace
}  // namespace quarl
