// The entry reader of a process that reads entries of several archives, as a worker does: the
// reader of the archive in hand, replaced when an entry of another archive comes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "quarl/vpk/entry.hpp"
#include "quarl/vpk/entry_reader.hpp"

namespace quarl {

/// Reads entries of any archive through one VpkEntryReader at a time. A run hands out each
/// archive's entries together, so a worker meets the archives one after another: keeping only the
/// reader of the present archive opens each of its files once and holds no more open files than
/// one archive has.
class VpkEntryReaders {
 public:
  /// The entry's bytes, as VpkEntryReader::read gives them (and fails) for the archive at
  /// `archive`.
  std::vector<std::uint8_t> read(const std::filesystem::path& archive, const VpkEntry& entry);

 private:
  std::optional<VpkEntryReader> reader_;
};

}  // namespace quarl
