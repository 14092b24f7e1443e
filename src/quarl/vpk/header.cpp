/*
 * Reads the fixed fields at the start of a VPK archive and refuses a file too short for the
 * regions they describe. One buffer grows as the header is read, 12 bytes and then 16 more for
 * version 2, so positions in it equal file offsets. The version is settled first because the
 * header's own length depends on it.
 */
#include "quarl/vpk/header.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/vpk/file.hpp"
#include "quarl/vpk/little_endian.hpp"

namespace quarl {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return vpk_detail::load_little_endian<std::uint32_t>(bytes.data() + at);
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// `end` is exclusive, so a region ending exactly at the file's size passes. The message gives 0
// bytes available when `start` is past the end, where the subtraction would wrap.
void check_fits(const VpkFile& file, std::uint64_t end, const char* what, std::uint64_t start) {
  if (end > file.size()) {
    throw EndOfDataError(
        "End of data while reading " + std::string(what) + " at offset " + std::to_string(start) +
        " of " + file.subject() + ": wanted " + std::to_string(end - start) + " bytes, " +
        std::to_string(file.size() > start ? file.size() - start : 0) + " available");
  }
}

}  // namespace

VpkHeader read_vpk_header(const VpkFile& file) {
  std::vector<std::uint8_t> bytes;
  file.append(0, VpkHeader::kVersion1Size, bytes, "the VPK header");
  if (u32_at(bytes, 0) != VpkHeader::kSignature) {
    throw FormatError(file.subject(), 0, "the VPK signature " + hex(VpkHeader::kSignature),
                      hex(u32_at(bytes, 0)));
  }
  VpkHeader header;
  header.version = u32_at(bytes, 4);
  if (header.version != 1 && header.version != 2) {
    throw FormatError(file.subject(), 4, "VPK version 1 or 2", std::to_string(header.version));
  }
  header.tree_size = u32_at(bytes, 8);
  if (header.version == 2) {
    file.append(VpkHeader::kVersion1Size, VpkHeader::kVersion2Size - VpkHeader::kVersion1Size,
                bytes, "the VPK version 2 header");
    header.file_data_section_size = u32_at(bytes, 12);
    header.archive_md5_section_size = u32_at(bytes, 16);
    header.other_md5_section_size = u32_at(bytes, 20);
    header.signature_section_size = u32_at(bytes, 24);
  }
  check_fits(file, header.tree_end(), "the directory tree", header.size());
  // tree_end() is 64-bit, so the whole sum is too, and large 32-bit sizes cannot wrap it to a
  // small value that passes.
  const std::uint64_t sections_end = header.tree_end() + header.file_data_section_size +
                                     header.archive_md5_section_size +
                                     header.other_md5_section_size + header.signature_section_size;
  check_fits(file, sections_end, "the sections after the directory tree", header.tree_end());
  return header;
}

}  // namespace quarl
