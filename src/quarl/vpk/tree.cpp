/*
 * Checks a VPK directory tree in one pass and keeps it as raw bytes with small position records.
 * TreeWalk reads strings and entry fields in stored order and calls back with positions, which the
 * VpkTree constructor turns into groups and records. Lookups then read names and fields straight
 * from the bytes without bounds checks, relying on that pass having proved every recorded
 * position. A broken tree throws out of the constructor, so no half-filled one exists.
 */
#include "quarl/vpk/tree.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/vpk/little_endian.hpp"

namespace quarl {
namespace {

using vpk_detail::load_little_endian;

// After each file name: CRC-32, preload size, archive index, offset, length, terminator.
constexpr std::size_t kFieldsSize = 18;
// Positions count from the byte after the name's NUL, where the CRC stands.
constexpr std::size_t kPreloadSizeAt = 4;
constexpr std::size_t kArchiveIndexAt = 6;
constexpr std::size_t kOffsetAt = 8;
constexpr std::size_t kLengthAt = 12;
constexpr std::size_t kTerminatorAt = 16;
constexpr std::uint16_t kTerminator = 0xffff;
// A single space stands for an empty directory or extension.
constexpr std::string_view kEmpty = " ";

// Appends without clearing: "vmt", "materials/wood" and "door" add "materials/wood/door.vmt", and
// a single space for the first two adds just "door".
void append_path_of(std::string& text, std::string_view extension, std::string_view directory,
                    std::string_view name) {
  if (directory != kEmpty) (text += directory) += '/';
  text += name;
  if (extension != kEmpty) (text += '.') += extension;
}

// One pass over the tree's levels, checking every read against the tree's end. Reports each
// directory of an extension that holds files, then each of its entries, by tree position.
template <class OnGroup, class OnEntry>
class TreeWalk {
 public:
  TreeWalk(std::span<const std::uint8_t> bytes, std::uint64_t file_offset, std::string_view subject,
           OnGroup on_group, OnEntry on_entry)
      : bytes_(bytes),
        file_offset_(file_offset),
        subject_(subject),
        on_group_(std::move(on_group)),
        on_entry_(std::move(on_entry)) {}

  void operator()() {
    for (;;) {
      // Positions are saved before each read because read_string moves pos_. An empty string
      // closes its level; at this one it ends the walk, and bytes after it are not looked at.
      const std::uint32_t extension = pos_;
      if (read_string("an extension").empty()) return;
      for (;;) {
        const std::uint32_t directory = pos_;
        if (read_string("a directory name").empty()) break;
        bool announced = false;
        for (;;) {
          const std::uint32_t name = pos_;
          if (read_string("a file name").empty()) break;
          // Waiting for the first file name keeps directories without files out of the groups.
          if (!announced) {
            on_group_(extension, directory);
            announced = true;
          }
          read_entry(extension, directory, name);
          on_entry_(name);
        }
      }
    }
  }

 private:
  // The view's length comes from a search for the NUL, so the position must be one that
  // read_string has passed.
  std::string_view string_at(std::uint32_t position) const {
    return reinterpret_cast<const char*>(bytes_.data() + position);
  }

  std::string_view read_string(const char* what) {
    const bool terminated = pos_ < bytes_.size() &&
                            std::memchr(bytes_.data() + pos_, 0, bytes_.size() - pos_) != nullptr;
    if (!terminated) {
      throw EndOfDataError("End of data while reading " + std::string(what) + " at offset " +
                           std::to_string(file_offset_ + pos_) + " of " + std::string(subject_) +
                           ": the directory tree ends at offset " +
                           std::to_string(file_offset_ + bytes_.size()) +
                           " before the string's terminating NUL");
    }
    const std::string_view text = string_at(pos_);
    pos_ += static_cast<std::uint32_t>(text.size() + 1);
    return text;
  }

  void read_entry(std::uint32_t extension, std::uint32_t directory, std::uint32_t name) {
    // Built only when an error needs it, so a good entry costs no string.
    const auto entry_name = [&] { return quoted_form(path(extension, directory, name)); };
    need(kFieldsSize, [&] { return "the fields of entry " + entry_name(); });
    const std::uint8_t* fields = bytes_.data() + pos_;
    const auto terminator = load_little_endian<std::uint16_t>(fields + kTerminatorAt);
    if (terminator != kTerminator) {
      char actual[8];
      std::snprintf(actual, sizeof actual, "0x%04x", static_cast<unsigned>(terminator));
      throw FormatError(std::string(subject_), file_offset_ + pos_ + kTerminatorAt,
                        "the terminator 0xffff of entry " + entry_name(), actual);
    }
    // pos_ passes the fields first, so need() measures the preload from its own start. With fields
    // at 40 and 5 preload bytes, the next name begins at 40 + 18 + 5 = 63.
    const auto preload_size = load_little_endian<std::uint16_t>(fields + kPreloadSizeAt);
    pos_ += kFieldsSize;
    need(preload_size, [&] { return "the preload bytes of entry " + entry_name(); });
    pos_ += preload_size;
  }

  template <class What>
  void need(std::size_t count, const What& what) const {
    // Comparing with what is left avoids a sum that could wrap; pos_ never exceeds the size, so
    // the subtraction cannot wrap either.
    const std::size_t left = bytes_.size() - pos_;
    if (count <= left) return;
    throw EndOfDataError("End of data while reading " + what() + " at offset " +
                         std::to_string(file_offset_ + pos_) + " of " + std::string(subject_) +
                         ": wanted " + std::to_string(count) + " bytes, " + std::to_string(left) +
                         " left in the directory tree");
  }

  std::string path(std::uint32_t extension, std::uint32_t directory, std::uint32_t name) const {
    std::string text;
    append_path_of(text, string_at(extension), string_at(directory), string_at(name));
    return text;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t file_offset_;
  std::string_view subject_;
  OnGroup on_group_;
  OnEntry on_entry_;
  std::uint32_t pos_ = 0;
};

}  // namespace

VpkTree::VpkTree(std::vector<std::uint8_t> bytes, std::uint64_t file_offset,
                 std::string_view subject)
    : bytes_(std::move(bytes)) {
  // The walk reads the member bytes_, as the parameter has been moved from.
  TreeWalk walk(
      bytes_, file_offset, subject,
      [this](std::uint32_t extension, std::uint32_t directory) {
        groups_.push_back({extension, directory});
      },
      [this](std::uint32_t name) {
        // A group is reported before its first entry, so the last group is this entry's and the
        // index never drops below 0.
        records_.push_back({name, static_cast<std::uint32_t>(groups_.size() - 1)});
      });
  walk();
  records_.shrink_to_fit();
  groups_.shrink_to_fit();
}

std::string VpkTree::path(std::size_t index) const {
  std::string text;
  append_path(index, text);
  return text;
}

void VpkTree::append_path(std::size_t index, std::string& text) const {
  const Record& record = records_[index];
  const Group& group = groups_[record.group];
  append_path_of(text, text_at(group.extension), text_at(group.directory), text_at(record.name));
}

VpkTree::Fields VpkTree::fields(std::size_t index) const {
  const std::uint32_t name = records_[index].name;
  // The fields start right after the name's NUL: a name "door" at 20 puts them at 20 + 4 + 1 = 25.
  const std::uint8_t* at = bytes_.data() + name + std::strlen(text_at(name)) + 1;
  Fields fields;
  fields.crc = load_little_endian<std::uint32_t>(at);
  fields.archive_index = load_little_endian<std::uint16_t>(at + kArchiveIndexAt);
  fields.offset = load_little_endian<std::uint32_t>(at + kOffsetAt);
  fields.length = load_little_endian<std::uint32_t>(at + kLengthAt);
  // The span points into bytes_, so it must not outlive this tree.
  fields.preload = {at + kFieldsSize, load_little_endian<std::uint16_t>(at + kPreloadSizeAt)};
  return fields;
}

std::size_t VpkTree::held_bytes() const noexcept {
  // Capacities, not sizes, since unused room is held too.
  return sizeof *this + bytes_.capacity() + records_.capacity() * sizeof(Record) +
         groups_.capacity() * sizeof(Group);
}

}  // namespace quarl
