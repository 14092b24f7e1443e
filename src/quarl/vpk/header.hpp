// The header of a VPK archive, versions 1 and 2: where the directory tree ends and, in version 2,
// the sizes of the sections that follow it.
#pragma once

#include <cstdint>

namespace quarl {

class VpkFile;

/// The header fields. Version 1 has no section sizes after the tree (they stay 0).
struct VpkHeader {
  static constexpr std::uint32_t kSignature = 0x55aa1234;
  static constexpr std::uint32_t kVersion1Size = 12;
  static constexpr std::uint32_t kVersion2Size = 28;

  std::uint32_t version = 0;
  std::uint32_t tree_size = 0;
  std::uint32_t file_data_section_size = 0;
  std::uint32_t archive_md5_section_size = 0;
  std::uint32_t other_md5_section_size = 0;
  std::uint32_t signature_section_size = 0;

  std::uint32_t size() const { return version == 1 ? kVersion1Size : kVersion2Size; }
  /// Where the tree ends in the archive file, and the data of its own entries begins.
  std::uint64_t tree_end() const { return std::uint64_t{size()} + tree_size; }
};

/// Reads and checks the header at the start of `file`: a FormatError for a wrong signature or
/// version, an EndOfDataError when the header, the tree or the version 2 sections would run past
/// the end of the file.
VpkHeader read_vpk_header(const VpkFile& file);

}  // namespace quarl
