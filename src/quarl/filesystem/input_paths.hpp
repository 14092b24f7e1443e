// The input files of a run: the paths given on the command line, with the directories among them
// searched for files, each file once, remembering under which given directory it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarl {

/// One input path and its base directory: the given directory it was found in, or absent when
/// it was given directly.
struct InputPathEntry {
  std::filesystem::path path;
  std::optional<std::filesystem::path> base_directory;
};

/// An insertion-ordered map from absolute path to base directory with unique keys.
/// Keys keep the position of their first insertion. A run may find tens of thousands of files,
/// so paths are kept as plain text and each base directory once; entries are handed out as
/// values, made when they are reached.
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
    InputPathEntry operator*() const { return map_->entry(map_->entries_[position_]); }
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

  bool contains(const std::filesystem::path& path) const;
  /// Appends a path that is not in the map yet.
  void append(std::filesystem::path path, std::optional<std::filesystem::path> base_directory);
  /// Removes the entries for which `remove` is true; the others keep their order.
  template <class Predicate>
  void remove_if(Predicate remove);
  /// Hands every entry to `take`, in order, and empties the map as it goes, so that what it held
  /// is freed while the caller builds from it.
  template <class Consumer>
  void drain(Consumer take);

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  friend class InputPaths;
  friend class DirectorySearch;

  static constexpr std::uint32_t kNoBase = 0xffffffff;
  struct Stored {
    std::string path;
    std::uint32_t base;  // into bases_, or kNoBase
  };

  InputPathEntry entry(const Stored& stored) const;
  Stored* find(std::string_view path);
  std::uint32_t base_index(const std::optional<std::filesystem::path>& base_directory);
  void append_text(std::string path, std::uint32_t base);
  void reindex();

  // A deque, so that appending moves no stored path and the index's views stay valid.
  std::deque<Stored> entries_;
  std::vector<std::filesystem::path> bases_;
  std::unordered_map<std::string_view, std::size_t> positions_;
};

class InputPaths;

/// A lazy search of the directories among the input paths for files whose names match a shell
/// pattern. Each file is produced once; with `add_results`, what was found joins the input paths
/// only when the search has run to its end. Must not outlive the InputPaths it searches.
class DirectorySearch {
 public:
  /// The next file found, or nothing once the search has ended.
  std::optional<std::filesystem::path> next();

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
  std::vector<std::filesystem::path> matches_;              // of the directory being listed
  std::size_t next_match_ = 0;
  InputPathMap results_;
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

  /// Searches every entry that is a directory, recursively, for files whose name matches the
  /// shell pattern ("*" also matches a leading dot). Links to directories inside are not
  /// followed; links to files and dangling links count as files; unreadable directories are
  /// skipped. A directory's own files come before those of its subdirectories.
  DirectorySearch search_in_directories(std::string pattern, bool add_results = false);

  /// Removes every entry that is a directory now; the others keep their order.
  void remove_directories();

  /// Hands every entry to `take`, in order, and leaves no entry (see InputPathMap::drain).
  template <class Consumer>
  void drain(Consumer take) {
    paths_.drain(std::move(take));
  }

  /// Enters `path` with base directory `origin_path`: appended when new; otherwise its base
  /// directory becomes `origin_path` when that is given and the present one is absent or deeper.
  static void merge(InputPathMap& paths, const std::filesystem::path& path,
                    const std::optional<std::filesystem::path>& origin_path);

 private:
  static void merge(InputPathMap& paths, std::string path, std::uint32_t origin);

  friend class DirectorySearch;
  InputPathMap paths_;
};

/// The path made absolute against the current directory, lexically: "." and empty components
/// dropped, ".." and symbolic links kept.
std::filesystem::path absolute_input_path(const std::filesystem::path& path);

template <class Consumer>
void InputPathMap::drain(Consumer take) {
  std::unordered_map<std::string_view, std::size_t>().swap(positions_);
  while (!entries_.empty()) {
    take(entry(entries_.front()));
    entries_.pop_front();
  }
  std::deque<Stored>().swap(entries_);
}

template <class Predicate>
void InputPathMap::remove_if(Predicate remove) {
  std::erase_if(entries_, [&](const Stored& stored) { return remove(entry(stored)); });
  reindex();
}

}  // namespace quarl
