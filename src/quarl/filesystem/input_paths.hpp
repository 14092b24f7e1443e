// The input files of a run: the paths given on the command line, with the directories among them
// searched for files, each file once, remembering under which given directory it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarl {

/// One input path and its base directory: the given directory it was found in, or absent when
/// it was given directly.
struct InputPathEntry {
  std::filesystem::path path;
  std::optional<std::filesystem::path> base_directory;
};

/// An insertion-ordered map from absolute path to base directory with unique keys.
/// Keys keep the position of their first insertion. A run may find hundreds of thousands of
/// files and holds them all before the first is converted, so a path costs the characters of its
/// name and a 24-byte record: names and directories go into large blocks of text that never
/// move, a directory is kept once for each run of its files, each base directory once, and
/// entries are handed out as values, made when they are reached.
class InputPathMap {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = InputPathEntry;
    using difference_type = std::ptrdiff_t;
    using reference = InputPathEntry;
    /// What `->` reaches through: the entry, held by value.
    struct pointer {
      InputPathEntry entry;
      const InputPathEntry* operator->() const { return &entry; }
    };

    const_iterator() = default;
    InputPathEntry operator*() const { return (*map_)[position_]; }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++position_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++position_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return position_ == other.position_; }

   private:
    friend class InputPathMap;
    const_iterator(const InputPathMap* map, std::size_t position)
        : map_(map), position_(position) {}
    const InputPathMap* map_ = nullptr;
    std::size_t position_ = 0;
  };

  InputPathMap() = default;
  InputPathMap(InputPathMap&&) noexcept = default;
  InputPathMap& operator=(InputPathMap&&) noexcept = default;

  bool contains(const std::filesystem::path& path) const;
  /// Appends a path that is not in the map yet.
  void append(const std::filesystem::path& path,
              const std::optional<std::filesystem::path>& base_directory);
  /// Removes the entries for which `remove` is true; the others keep their order.
  template <class Predicate>
  void remove_if(Predicate remove);
  /// Frees the index that keeps the keys unique; it is rebuilt when it is needed again.
  void release_index() noexcept;

  /// The entry at `position` (below size()).
  InputPathEntry operator[](std::size_t position) const;
  /// The path at `position` as plain text.
  std::string path_text(std::size_t position) const;

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  friend class InputPaths;
  friend class DirectorySearch;

  static constexpr std::uint32_t kNoBase = 0xffffffff;
  struct Directory {
    const char* text;  // in one of text_blocks_, with its final separator
    std::uint32_t length;
    std::size_t hash;
    std::string_view view() const { return {text, length}; }
  };
  struct Stored {
    const char* name;  // in one of text_blocks_
    std::uint32_t name_length;
    std::uint32_t directory;  // into directories_
    std::uint32_t base;       // into bases_, or kNoBase
    std::string_view name_view() const { return {name, name_length}; }
  };

  /// The path cut after its last separator: (directory with the separator, file name).
  static std::pair<std::string_view, std::string_view> split_path(std::string_view path);
  static std::size_t text_hash(std::string_view text);
  static std::size_t entry_hash(std::size_t directory_hash, std::string_view name);

  std::string path_of(const Stored& stored) const;
  InputPathEntry entry(const Stored& stored) const;
  Stored* find(std::string_view directory, std::string_view name);
  const Stored* find(std::string_view directory, std::string_view name) const;
  std::uint32_t base_index(const std::optional<std::filesystem::path>& base_directory);
  /// Appends a path that is not in the map yet, copying its text into the blocks.
  void append_text(std::string_view path, std::uint32_t base);
  const char* store_text(std::string_view text);
  /// Appends a record whose text already lives in this map's blocks. Without `indexed`, the
  /// caller knows the path is new and releases the index when it is done appending.
  void append_stored(Stored stored, bool indexed = true);
  /// Takes over the text blocks of `other`, whose records then point into this map.
  void adopt_text(InputPathMap& other);
  void index(std::size_t position) const;
  void reindex() const;

  // Records in a deque, which grows without copying them; text in blocks, which never move.
  std::deque<Stored> entries_;
  std::vector<Directory> directories_;
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* free_text_ = nullptr;
  std::size_t free_text_size_ = 0;
  std::vector<std::filesystem::path> bases_;
  // Open addressing: position + 1 of each entry at the slot its hash leads to, 0 when free.
  // Mutable so that a released index can be rebuilt by a lookup.
  mutable std::vector<std::uint32_t> slots_;
};

class InputPaths;

/// A directory that the search could not list, and why.
struct DirectoryFailure {
  std::filesystem::path directory;
  std::string reason;
};

/// A lazy search of the directories among the input paths for files whose names match a shell
/// pattern. Each file is produced once; with `add_results`, what was found joins the input paths
/// only when the search has run to its end. Must not outlive the InputPaths it searches.
class DirectorySearch {
 public:
  /// The next file found, or nothing once the search has ended.
  std::optional<std::filesystem::path> next();
  /// The directories that could not be listed so far, in the order they were met; the search
  /// goes on with the others.
  const std::vector<DirectoryFailure>& failures() const noexcept { return failures_; }

  class iterator {
   public:
    using value_type = std::filesystem::path;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    const std::filesystem::path& operator*() const { return *current_; }
    const std::filesystem::path* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = search_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    friend class DirectorySearch;
    explicit iterator(DirectorySearch* search) : search_(search), current_(search->next()) {}
    DirectorySearch* search_ = nullptr;
    std::optional<std::filesystem::path> current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class InputPaths;
  DirectorySearch(InputPaths& owner, std::string pattern, bool add_results);

  bool open_next_directory();
  void finish();

  InputPaths* owner_;
  std::string pattern_;
  bool add_results_;
  std::vector<std::filesystem::path> roots_;  // the entries at the start, checked when reached
  std::size_t next_root_ = 0;
  std::optional<std::filesystem::path> root_;
  std::vector<std::filesystem::path> pending_directories_;  // next one at the back
  // The names that matched in the directory being listed, each ended by a NUL: a directory may
  // hold thousands of files, and one text costs less than a path for each.
  std::filesystem::path listed_directory_;
  std::string match_names_;
  std::size_t next_match_ = 0;
  InputPathMap results_;
  std::vector<DirectoryFailure> failures_;
  bool finished_ = false;
};

/// The input paths of a run: absolute paths (symbolic links and ".." kept, "." and empty
/// components dropped), each with its base directory.
class InputPaths {
 public:
  explicit InputPaths(std::span<const std::filesystem::path> paths);

  InputPathMap::const_iterator begin() const { return paths_.begin(); }
  InputPathMap::const_iterator end() const { return paths_.end(); }
  std::size_t size() const { return paths_.size(); }

  /// Whether any entry is a directory now (following symbolic links).
  bool has_directories() const;

  /// Searches every entry that is a directory, recursively, for regular files whose name matches
  /// the shell pattern ("*" also matches a leading dot). Links to directories inside are not
  /// followed; links to regular files count as files; FIFOs, devices and dangling links are not
  /// taken. Directories that cannot be listed are recorded as failures of the search, which goes
  /// on. A directory's own files come before those of its subdirectories.
  DirectorySearch search_in_directories(std::string pattern, bool add_results = false);

  /// Removes every entry that is a directory now; the others keep their order.
  void remove_directories();

  /// The entry at `position` (below size()).
  InputPathEntry operator[](std::size_t position) const { return paths_[position]; }
  /// The path at `position` as plain text.
  std::string path_text(std::size_t position) const { return paths_.path_text(position); }
  /// Frees what only adding paths needs; call it once the entries are final.
  void release_index() noexcept { paths_.release_index(); }

  /// Enters `path` with base directory `origin_path`: appended when new; otherwise its base
  /// directory becomes `origin_path` when that is given and the present one is absent or deeper.
  /// True when it was appended.
  static bool merge(InputPathMap& paths, const std::filesystem::path& path,
                    const std::optional<std::filesystem::path>& origin_path);

 private:
  /// Gives the path, when it is in `paths`, the base directory `origin` as `merge` does; false
  /// when it is not there.
  static bool merge_present(InputPathMap& paths, std::string_view directory, std::string_view name,
                            std::uint32_t origin);

  friend class DirectorySearch;
  InputPathMap paths_;
};

/// The path made absolute against the current directory, lexically: "." and empty components
/// dropped, ".." and symbolic links kept.
std::filesystem::path absolute_input_path(const std::filesystem::path& path);

template <class Predicate>
void InputPathMap::remove_if(Predicate remove) {
  std::erase_if(entries_, [&](const Stored& stored) { return remove(entry(stored)); });
  release_index();
}

}  // namespace quarl
