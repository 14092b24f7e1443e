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

bool InputPathMap::contains(const std::filesystem::path& path) const {
  return positions_.contains(path.native());
}

void InputPathMap::append(std::filesystem::path path,
                          std::optional<std::filesystem::path> base_directory) {
  append_text(std::move(path).native(), base_index(base_directory));
}

InputPathEntry InputPathMap::entry(const Stored& stored) const {
  InputPathEntry made{stored.path, std::nullopt};
  if (stored.base != kNoBase) made.base_directory = bases_[stored.base];
  return made;
}

InputPathMap::Stored* InputPathMap::find(std::string_view path) {
  const auto found = positions_.find(path);
  return found == positions_.end() ? nullptr : &entries_[found->second];
}

std::uint32_t InputPathMap::base_index(const std::optional<std::filesystem::path>& base_directory) {
  if (!base_directory) return kNoBase;
  // Base directories are the directories given on the command line: a handful.
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    if (bases_[i].native() == base_directory->native()) return static_cast<std::uint32_t>(i);
  }
  bases_.push_back(*base_directory);
  return static_cast<std::uint32_t>(bases_.size() - 1);
}

void InputPathMap::append_text(std::string path, std::uint32_t base) {
  entries_.push_back({std::move(path), base});
  positions_.emplace(entries_.back().path, entries_.size() - 1);
}

void InputPathMap::reindex() {
  positions_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) positions_.emplace(entries_[i].path, i);
}

InputPaths::InputPaths(std::span<const std::filesystem::path> paths) {
  for (const std::filesystem::path& path : paths)
    merge(paths_, absolute_input_path(path), std::nullopt);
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
  merge(paths, path.native(), paths.base_index(origin_path));
}

void InputPaths::merge(InputPathMap& paths, std::string path, std::uint32_t origin) {
  InputPathMap::Stored* present = paths.find(path);
  if (present == nullptr) {
    paths.append_text(std::move(path), origin);
    return;
  }
  // The outermost given directory wins, so the mirrored tree under an output directory is the
  // same whichever order nested directories were given in.
  if (origin != InputPathMap::kNoBase &&
      (present->base == InputPathMap::kNoBase ||
       component_count(paths.bases_[origin]) < component_count(paths.bases_[present->base]))) {
    present->base = origin;
  }
}

DirectorySearch::DirectorySearch(InputPaths& owner, std::string pattern, bool add_results)
    : owner_(&owner), pattern_(std::move(pattern)), add_results_(add_results) {
  for (const InputPathMap::Stored& entry : owner.paths_.entries_) roots_.push_back(entry.path);
}

std::optional<std::filesystem::path> DirectorySearch::next() {
  while (!finished_) {
    while (next_match_ < matches_.size()) {
      std::filesystem::path file = std::move(matches_[next_match_++]);
      const bool is_new = !results_.contains(file);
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
  InputPathMap results = std::exchange(results_, {});
  if (!add_results_) return;
  // Each found path moves over and its record goes at once, so a large search never holds its
  // results twice.
  std::unordered_map<std::string_view, std::size_t>().swap(results.positions_);
  InputPathMap& paths = owner_->paths_;
  while (!results.entries_.empty()) {
    InputPathMap::Stored& entry = results.entries_.front();
    const std::uint32_t base = entry.base == InputPathMap::kNoBase
                                   ? InputPathMap::kNoBase
                                   : paths.base_index(results.bases_[entry.base]);
    InputPaths::merge(paths, std::move(entry.path), base);
    results.entries_.pop_front();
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
