/*
 * Produces the verified bytes of one entry from its preload and its file. read() refuses an unsafe
 * path before touching any file, and asks file_of() for a file only when bytes lie outside the
 * preload. file_of() records the outcome of each first open in `files_`, and later entries reuse
 * it.
 */
#include "quarl/vpk/entry_reader.hpp"

#include <libdeflate.h>

#include <cstdio>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/vpk/names.hpp"

namespace quarl {
namespace {

// Beyond every part number, which has 16 bits.
constexpr std::uint32_t kArchiveFileKey = 0x10000;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::uint32_t crc32_of(const std::vector<std::uint8_t>& bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

}  // namespace

std::vector<std::uint8_t> VpkEntryReader::read(const VpkEntry& entry) {
  const std::string subject = quoted_form(vpk_entry_display_name(archive_, entry.path));
  if (const auto reason = vpk_unsafe_path_reason(entry.path)) {
    throw ValueError(subject + ": " + *reason);
  }
  std::vector<std::uint8_t> bytes = entry.preload;
  // An entry held whole in the tree needs no file.
  if (entry.length > 0) {
    file_of(entry, subject).append(entry.offset, entry.length, bytes, "entry " + subject);
  }
  // The checksum spans preload and file bytes together, so it has to wait until both are in
  // `bytes`.
  const std::uint32_t crc = crc32_of(bytes);
  if (crc != entry.crc) {
    throw ValueError(subject + ": the CRC-32 of its bytes is " + hex(crc) + ", the archive says " +
                     hex(entry.crc));
  }
  return bytes;
}

const VpkFile& VpkEntryReader::file_of(const VpkEntry& entry, const std::string& entry_subject) {
  const std::uint32_t key = entry.part ? *entry.part : kArchiveFileKey;
  auto found = files_.find(key);
  if (found == files_.end()) {
    std::optional<std::filesystem::path> path = archive_;
    if (entry.part) path = vpk_part_path(archive_, *entry.part);
    // Empty only for a part whose path cannot be formed from the archive's name. This throws
    // before anything is stored in `files_`.
    if (!path) {
      throw ValueError(entry_subject + ": the entry lies in part " + std::to_string(*entry.part) +
                       ", but only an archive named \"NAME_dir.vpk\" has parts");
    }
    OpenedFile opened;
    try {
      opened.file.emplace(*path);
    } catch (const OSError& error) {
      // Stored rather than thrown, so that every entry needing this file gets an OSError with its
      // own name and the same reason.
      opened.failure = error.what();
    }
    found = files_.emplace(key, std::move(opened)).first;
  }
  if (!found->second.file) throw OSError(entry_subject + ": " + found->second.failure);
  return *found->second.file;
}

}  // namespace quarl
