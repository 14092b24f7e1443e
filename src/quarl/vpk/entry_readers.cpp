/*
 * Keeps one reader for the current archive path and replaces it when read() gets a different path.
 */
#include "quarl/vpk/entry_readers.hpp"

namespace quarl {

std::vector<std::uint8_t> VpkEntryReaders::read(const std::filesystem::path& archive,
                                                const VpkEntry& entry) {
  if (!reader_ || reader_->archive() != archive) reader_.emplace(archive);
  return reader_->read(entry);
}

}  // namespace quarl
