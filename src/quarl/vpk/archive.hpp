// A VPK archive opened by the path the user names (a "_dir.vpk" with numbered parts beside it, or
// a single-file ".vpk"): its header and directory tree, its entries as values, and the list of
// its textures in the order that reads them forward through each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quarl/vpk/entry.hpp"
#include "quarl/vpk/header.hpp"
#include "quarl/vpk/tree.hpp"

namespace quarl {

class VpkFile;

/// The directory of an archive. Opening reads and checks the header and the whole tree, so that
/// every archive-level fault fails here, naming the archive; the file is closed again, and entry
/// bytes are read by a VpkEntryReader.
class VpkArchive {
 public:
  /// An OSError when the file cannot be read, a FormatError or an EndOfDataError when its header
  /// or tree is broken.
  explicit VpkArchive(std::filesystem::path path);

  const std::filesystem::path& path() const noexcept { return path_; }
  const VpkHeader& header() const noexcept { return header_; }
  /// The number of entries.
  std::size_t size() const noexcept { return tree_.size(); }
  /// The internal path of entry `index` (below size()), "dir/name.ext".
  std::string entry_path(std::size_t index) const { return tree_.path(index); }
  /// Entry `index` as a value that a reader needs nothing else to read.
  VpkEntry entry(std::size_t index) const;

  /// The entries whose internal path ends in ".vtf" in any letter case, by part (the archive
  /// file's own data last), then by offset, so reads go forward through each file; entries at
  /// the same place keep the tree's order.
  std::vector<std::size_t> vtf_entries() const;

  /// The bytes the opened archive holds: what a run pays per archive.
  std::size_t held_bytes() const noexcept { return sizeof *this + tree_.held_bytes(); }

 private:
  VpkArchive(std::filesystem::path path, const VpkFile& file);

  std::filesystem::path path_;
  VpkHeader header_;
  VpkTree tree_;
};

}  // namespace quarl
