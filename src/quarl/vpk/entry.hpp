// One entry of a VPK archive as a value of its own: everything reading its bytes needs, without
// the directory tree, so that it can travel with a task to a worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarl {

/// Where an entry's bytes are and what they must add up to. Its bytes are `preload` followed by
/// the `length` bytes at `offset` of the archive file itself (no `part`) or of numbered part
/// `part`.
struct VpkEntry {
  /// "dir/name.ext": no leading slash for the root directory, no dot without an extension.
  std::string path;
  /// CRC-32 of all the entry's bytes, preload bytes included.
  std::uint32_t crc = 0;
  std::vector<std::uint8_t> preload;
  std::optional<std::uint16_t> part;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;

  bool operator==(const VpkEntry&) const = default;
};

}  // namespace quarl
