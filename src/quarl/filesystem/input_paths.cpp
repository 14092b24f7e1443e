#include "quarl/filesystem/input_paths.hpp"

#include <iterator>
#include <memory>
#include <utility>

#include "quarl/filesystem/directory_listing.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

std::size_t component_count(const std::filesystem::path& path);

}  // namespace

bool InputPathMap::contains(const std::filesystem::path& path) const {
  return positions_.contains(path_to_utf8(path));
}

void InputPathMap::append(std::filesystem::path path,
                          std::optional<std::filesystem::path> base_directory) {
  append_text(path_to_utf8(path), base_index(base_directory));
}

InputPathEntry InputPathMap::entry(const Stored& stored) const {
  InputPathEntry made{path_from_utf8(stored.path), std::nullopt};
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
  merge(paths, path_to_utf8(path), paths.base_index(origin_path));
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
  for (const InputPathMap::Stored& entry : owner.paths_.entries_) {
    roots_.push_back(path_from_utf8(entry.path));
  }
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

std::size_t component_count(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

}  // namespace
}  // namespace quarl
