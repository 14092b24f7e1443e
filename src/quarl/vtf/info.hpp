// What the header of a VTF file holds, as `--info` shows it: a block of lines for a person, or
// one JSON object per file for a program. Nothing is decoded and no image data is read.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "quarl/vtf/parser.hpp"

namespace quarl {

/// One entry of the resource dictionary: its tag's name, and the offset of its data or, for an
/// entry without data, the value it holds itself.
struct VtfResourceInfo {
  std::string tag;
  bool holds_value = false;
  std::uint32_t offset_or_value = 0;
};

/// The header of a VTF file and, from version 7.3 on, its resource dictionary.
struct VtfInfo {
  VtfHeader header;
  std::vector<VtfResourceInfo> resources;
};

/// Reads the header and the resource dictionary, failing as a conversion of the file fails.
VtfInfo read_vtf_info(std::istream& stream);

/// The names of the set flag bits, lowest bit first; a bit without a name as its hexadecimal
/// value.
std::vector<std::string> vtf_flag_names(std::uint32_t flags);

/// The info as lines for a person: the file's quoted name, then one indented "key: value" line
/// per fact. Ends with a line end.
std::string vtf_info_text(std::string_view quoted_name, const VtfInfo& info);

/// The info as one JSON object on one line (no line end), with the file's name as "path".
std::string vtf_info_json(std::string_view name, const VtfInfo& info);

}  // namespace quarl
