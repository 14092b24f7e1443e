// Reads the bytes of VPK entries straight from the archive's files, by offset, with no
// temporary copy on disk, and checks each entry's CRC-32.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarl/vpk/entry.hpp"
#include "quarl/vpk/file.hpp"

namespace quarl {

/// The reader of one archive's entries. Each file (the archive file, each numbered part) is
/// opened at most once, at the first entry that needs it, and kept open until the reader goes;
/// a file that failed to open is not tried again. One per worker: it is not for sharing between
/// threads.
class VpkEntryReader {
 public:
  /// `archive` is the path the archive was opened by; parts are found beside it.
  explicit VpkEntryReader(std::filesystem::path archive) : archive_(std::move(archive)) {}

  const std::filesystem::path& archive() const noexcept { return archive_; }

  /// The entry's preload bytes followed by its archive bytes. Every fault of this entry names it
  /// ("'ARCHIVE:dir/name.ext': ..."): an OSError when its file cannot be opened or read, an
  /// EndOfDataError when its bytes lie past the end of the file (checked before anything is
  /// allocated), a ValueError for an internal path that would leave an output directory
  /// (`vpk_unsafe_path_reason`), a part of a single-file archive or a CRC-32 mismatch.
  std::vector<std::uint8_t> read(const VpkEntry& entry);

 private:
  // Either the open file or why it could not be opened.
  struct OpenedFile {
    std::optional<VpkFile> file;
    std::string failure;
  };

  const VpkFile& file_of(const VpkEntry& entry, const std::string& entry_subject);

  std::filesystem::path archive_;
  // Keyed by part number; the archive file itself under a key above every part number.
  std::map<std::uint32_t, OpenedFile> files_;
};

}  // namespace quarl
