/*
 * Keeps a run's input paths unique and in order, and searches the directories among them for more
 * files. InputPaths enters the given paths through merge, which looks a path up in an InputPathMap
 * and either adjusts its base directory or appends it. A DirectorySearch copies the given paths as
 * its roots, collects its finds in a map of its own, and lets finish move them into the owner's
 * map at the end, if asked to. Inside a map, records refer to text blocks, directories and bases
 * by pointer or index, and a hash index over the records can be dropped and rebuilt at will.
 */
#include "quarl/filesystem/input_paths.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "quarl/filesystem/directory_listing.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

// Bytes per text block: 64 << 10 is 65536.
constexpr std::size_t kTextBlockSize = std::size_t{64} << 10;
// Text lengths are stored in 32 bits; append_text checks against this before it narrows them.
constexpr std::size_t kMaxLength = 0xffffffff;
#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif
// Positions are kept in 32 bits in the index.
constexpr std::size_t kMaxEntries = 0xfffffffe;

std::size_t component_count(const std::filesystem::path& path);

}  // namespace

// Although const, a lookup may rebuild the released index, so concurrent calls on one map need a
// lock around them.
bool InputPathMap::contains(const std::filesystem::path& path) const {
  const std::string text = path_to_utf8(path);
  const auto [directory, name] = split_path(text);
  return find(directory, name) != nullptr;
}

void InputPathMap::append(const std::filesystem::path& path,
                          const std::optional<std::filesystem::path>& base_directory) {
  append_text(path_to_utf8(path), base_index(base_directory));
}

// Swapping with an empty vector gives the memory back, which clear() need not do. The empty slots_
// is also what tells find to rebuild.
void InputPathMap::release_index() noexcept {
  std::vector<std::uint32_t>().swap(slots_);
}

InputPathEntry InputPathMap::operator[](std::size_t position) const {
  return entry(entries_[position]);
}

std::string InputPathMap::path_text(std::size_t position) const {
  return path_of(entries_[position]);
}

std::string InputPathMap::path_of(const Stored& stored) const {
  const Directory& directory = directories_[stored.directory];
  std::string text;
  text.reserve(directory.length + stored.name_length);
  text.append(directory.text, directory.length).append(stored.name, stored.name_length);
  return text;
}

// "/a/b.png" gives "/a/" and "b.png"; without a separator the directory is empty. The two parts
// joined are the input again, which path_of relies on. Both are views into `path`, so the caller
// must keep its text alive.
std::pair<std::string_view, std::string_view> InputPathMap::split_path(std::string_view path) {
  const std::size_t separator = path.find_last_of(kSeparators);
  const std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  return {path.substr(0, name_start), path.substr(name_start)};
}

InputPathEntry InputPathMap::entry(const Stored& stored) const {
  InputPathEntry made{path_from_utf8(path_of(stored)), std::nullopt};
  if (stored.base != kNoBase) made.base_directory = bases_[stored.base];
  return made;
}

InputPathMap::Stored* InputPathMap::find(std::string_view directory, std::string_view name) {
  return const_cast<Stored*>(std::as_const(*this).find(directory, name));
}

// Linear probing from the entry's hash; a free slot proves the path absent. The loop ends because
// the index is sized to keep free slots.
const InputPathMap::Stored* InputPathMap::find(std::string_view directory,
                                               std::string_view name) const {
  if (entries_.empty()) return nullptr;
  if (slots_.empty()) reindex();
  const std::size_t directory_hash = text_hash(directory);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = entry_hash(directory_hash, name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    if (held == 0) return nullptr;
    const Stored& stored = entries_[held - 1];
    const Directory& stored_directory = directories_[stored.directory];
    // The stored hash rules out most other directories before any text is compared. Directories
    // are compared by text, not by index, because the same directory may have several records.
    if (stored_directory.hash == directory_hash && stored.name_view() == name &&
        stored_directory.view() == directory) {
      return &stored;
    }
  }
}

std::uint32_t InputPathMap::base_index(const std::optional<std::filesystem::path>& base_directory) {
  if (!base_directory) return kNoBase;
  // Base directories are the directories given on the command line: a handful.
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    // Compares the exact text; path's own == compares by component and would treat "/a//b" and
    // "/a/b" as one.
    if (bases_[i].native() == base_directory->native()) return static_cast<std::uint32_t>(i);
  }
  bases_.push_back(*base_directory);
  return static_cast<std::uint32_t>(bases_.size() - 1);
}

void InputPathMap::append_text(std::string_view path, std::uint32_t base) {
  const auto [directory, name] = split_path(path);
  if (directory.size() > kMaxLength || name.size() > kMaxLength) {
    throw std::length_error("input path too long");
  }
  // Found files come directory by directory, so a directory is stored once per run of its files.
  if (directories_.empty() || directories_.back().view() != directory) {
    directories_.push_back({store_text(directory), static_cast<std::uint32_t>(directory.size()),
                            text_hash(directory)});
  }
  append_stored({store_text(name), static_cast<std::uint32_t>(name.size()),
                 static_cast<std::uint32_t>(directories_.size() - 1), base});
}

// The copy has no terminating NUL, so its length must be kept beside the pointer. When a text does
// not fit, the rest of the current block is given up: with 100 bytes free, a text of 120 starts a
// new block.
const char* InputPathMap::store_text(std::string_view text) {
  if (text.size() > free_text_size_) {
    // Large blocks, so that the text costs its characters and the heap is not fragmented;
    // a text longer than a block gets a block of its own.
    const std::size_t size = std::max(kTextBlockSize, text.size());
    text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_text_ = text_blocks_.back().get();
    free_text_size_ = size;
  }
  char* const stored = free_text_;
  // An empty text in a new map finds no block yet, so the pointer is null and must not reach
  // memcpy.
  if (!text.empty()) std::memcpy(stored, text.data(), text.size());
  free_text_ += text.size();
  free_text_size_ -= text.size();
  return stored;
}

void InputPathMap::append_stored(Stored stored, bool indexed) {
  if (entries_.size() >= kMaxEntries) throw std::length_error("too many input paths");
  entries_.push_back(stored);
  if (!indexed) return;
  // The index is kept at most half full, so that a lookup probes a slot or two.
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    // Also the way back from a released index, whose size is 0. With 16 slots, the 7th entry still
    // fits (8 * 2 = 16) and the 8th forces a rebuild (9 * 2 = 18).
    reindex();
  } else {
    index(entries_.size() - 1);
  }
}

// Only ownership of the blocks moves, not their characters, so pointers held in the records of
// `other` stay valid.
void InputPathMap::adopt_text(InputPathMap& other) {
  std::move(other.text_blocks_.begin(), other.text_blocks_.end(), std::back_inserter(text_blocks_));
  other.text_blocks_.clear();
  // `other` must not write into the tail of a block it no longer owns.
  other.free_text_ = nullptr;
  other.free_text_size_ = 0;
}

std::size_t InputPathMap::text_hash(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

std::size_t InputPathMap::entry_hash(std::size_t directory_hash, std::string_view name) {
  // The directory's hash is multiplied first so that the directory and the name do not enter the
  // XOR alike.
  return (directory_hash * 0x9e3779b97f4a7c15u) ^ std::hash<std::string_view>{}(name);
}

// Needs a free slot and a path that is not indexed yet: it does not look for duplicates. The
// probing must match that of find.
void InputPathMap::index(std::size_t position) const {
  const Stored& stored = entries_[position];
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = entry_hash(directories_[stored.directory].hash, stored.name_view()) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
}

void InputPathMap::reindex() const {
  // The size stays a power of two, since the probes wrap with size - 1 as a mask. For 8 entries,
  // 18 slots are wanted and 32 are made.
  std::size_t size = 16;
  while (size < (entries_.size() + 1) * 2) size *= 2;
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) index(i);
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

bool InputPaths::merge(InputPathMap& paths, const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& origin_path) {
  // Looked up first because merge_present compares and stores base directories by their index in
  // this map.
  const std::uint32_t origin = paths.base_index(origin_path);
  const std::string text = path_to_utf8(path);
  const auto [directory, name] = InputPathMap::split_path(text);
  if (merge_present(paths, directory, name, origin)) return false;
  paths.append_text(text, origin);
  return true;
}

bool InputPaths::merge_present(InputPathMap& paths, std::string_view directory,
                               std::string_view name, std::uint32_t origin) {
  // A file found under "/a/b" and again under "/a" ends with base "/a", as 2 components are fewer
  // than 3. At equal depth the present base stays, and an absent origin never removes one.
  InputPathMap::Stored* present = paths.find(directory, name);
  if (present == nullptr) return false;
  // The outermost given directory wins, so the mirrored tree under an output directory is the
  // same whichever order nested directories were given in.
  if (origin != InputPathMap::kNoBase &&
      (present->base == InputPathMap::kNoBase ||
       component_count(paths.bases_[origin]) < component_count(paths.bases_[present->base]))) {
    present->base = origin;
  }
  return true;
}

DirectorySearch::DirectorySearch(InputPaths& owner, std::string pattern, bool add_results)
    : owner_(&owner), pattern_(std::move(pattern)), add_results_(add_results) {
  // The roots are copied, so later changes to the owner's entries do not alter what is searched.
  for (std::size_t i = 0; i < owner.paths_.size(); ++i) {
    roots_.push_back(path_from_utf8(owner.paths_.path_text(i)));
  }
}

// Each pass hands out the names left from the last listing, then lists one pending directory, then
// turns to the next root. The order matters: root_ and listed_directory_ may change only once the
// names that depend on them are used up.
std::optional<std::filesystem::path> DirectorySearch::next() {
  while (!finished_) {
    while (next_match_ < match_names_.size()) {
      const std::string_view name(match_names_.data() + next_match_);
      // Steps over the name and its NUL: in "a.png\0b.png\0" the offset goes from 0 to 6 to 12,
      // the end.
      next_match_ += name.size() + 1;
      std::filesystem::path file = listed_directory_ / path_from_utf8(name);
      // A file already found under an earlier root is not returned again, but merge may still give
      // it the outer base directory.
      if (InputPaths::merge(results_, file, root_)) return file;
    }
    if (!pending_directories_.empty()) {
      listed_directory_ = std::move(pending_directories_.back());
      pending_directories_.pop_back();
      DirectoryListing listing = list_directory(listed_directory_, pattern_);
      if (!listing.failure.empty()) {
        // A listing may fail part way, so the names and subdirectories it did deliver are still
        // used below.
        failures_.push_back({listed_directory_, std::move(listing.failure)});
      }
      match_names_ = std::move(listing.match_names);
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
  // Set before the merge, so that an exception from it cannot make a later next() start it again.
  finished_ = true;
  InputPathMap results = std::exchange(results_, {});
  if (!add_results_) return;
  // The found paths' text stays where it is and each record goes as it moves over, so a large
  // search never holds its results twice. The results are unique among themselves, so each is
  // looked up among the entries from before only, and only those are in the index meanwhile.
  results.release_index();
  InputPathMap& paths = owner_->paths_;
  paths.reindex();
  // `results` is destroyed on return, so the text its records point to must belong to `paths` by
  // then.
  paths.adopt_text(results);
  // The results' directories come over as their files do, each run of them once.
  std::uint32_t last_directory = InputPathMap::kNoBase;
  while (!results.entries_.empty()) {
    InputPathMap::Stored entry = results.entries_.front();
    results.entries_.pop_front();
    const InputPathMap::Directory& directory = results.directories_[entry.directory];
    // Base indexes count within one map, so the number is translated through the directory itself.
    entry.base = entry.base == InputPathMap::kNoBase ? InputPathMap::kNoBase
                                                     : paths.base_index(results.bases_[entry.base]);
    if (InputPaths::merge_present(paths, directory.view(), entry.name_view(), entry.base)) continue;
    // Compares the index from `results`, so it must come before entry.directory is overwritten. A
    // directory whose files were all present already is never copied.
    if (entry.directory != last_directory) {
      paths.directories_.push_back(directory);
      last_directory = entry.directory;
    }
    entry.directory = static_cast<std::uint32_t>(paths.directories_.size() - 1);
    paths.append_stored(entry, false);
  }
  // The index lacks the entries just appended; kept, it would let their paths in a second time.
  paths.release_index();
}

std::filesystem::path absolute_input_path(const std::filesystem::path& path) {
  const std::filesystem::path absolute =
      path.is_absolute() ? path : std::filesystem::current_path() / path;
  std::filesystem::path out;
  for (const std::filesystem::path& component : absolute) {
    // A trailing separator yields an empty last component, so "/a/./b/" becomes "/a/b" and both
    // spellings share one key. ".." stays because after a symbolic link it need not lead back to
    // the directory holding the link.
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
