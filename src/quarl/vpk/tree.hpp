// The directory tree of a VPK archive (extension -> directory -> file name, each entry's fields
// and preload bytes), checked once and then held compactly: a game archive has tens of thousands
// of entries, and none of them becomes a heap object of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarl {

/// The tree's bytes as stored, kept as they are: its NUL-terminated names are the text arena,
/// and each entry costs one fixed 8-byte record besides them. Fields are read from the bytes on
/// request.
class VpkTree {
 public:
  /// The archive index of an entry whose data follows the tree in the archive file itself.
  static constexpr std::uint16_t kInArchiveFile = 0x7fff;

  /// What the tree stores for an entry after its name.
  struct Fields {
    std::uint32_t crc = 0;
    std::uint16_t archive_index = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::span<const std::uint8_t> preload;  // into the tree
  };

  /// Walks `bytes`, the tree that begins at `file_offset` of the archive file, and records its
  /// entries. Strings without their NUL, entry fields or preload bytes cut off by the tree's end
  /// are EndOfDataErrors, a wrong entry terminator a FormatError; errors give offsets in the
  /// archive file and name it as `subject` (its path in quoted form).
  VpkTree(std::vector<std::uint8_t> bytes, std::uint64_t file_offset, std::string_view subject);

  std::size_t size() const noexcept { return records_.size(); }
  /// The entry's internal path, "dir/name.ext".
  std::string path(std::size_t index) const;
  /// Appends the internal path to `text`, so a walk over every entry can reuse one buffer.
  void append_path(std::size_t index, std::string& text) const;
  Fields fields(std::size_t index) const;

  /// The bytes this tree holds, allocations included: what keeping the archive open costs.
  std::size_t held_bytes() const noexcept;

 private:
  struct Record {
    std::uint32_t name;   // tree position of the NUL-terminated file name; fields follow it
    std::uint32_t group;  // into groups_
  };
  struct Group {
    std::uint32_t extension;  // tree positions of NUL-terminated strings
    std::uint32_t directory;
  };

  const char* text_at(std::uint32_t position) const {
    return reinterpret_cast<const char*>(bytes_.data()) + position;
  }

  std::vector<std::uint8_t> bytes_;
  std::vector<Record> records_;
  std::vector<Group> groups_;
};

}  // namespace quarl
