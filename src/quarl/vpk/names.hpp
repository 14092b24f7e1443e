// How VPK archives are recognised and named: which paths are archives, which are numbered parts
// of one, which file holds a part, where an archive's outputs go by default and how an entry is
// shown in messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarl {

/// Whether the file name ends in ".vpk" in any letter case.
bool is_vpk_path(const std::filesystem::path& path);

/// For a numbered part ("NAME_NNN.vpk", three digits or more): its "NAME_dir.vpk" beside it, when
/// that file exists. Absent for every other path.
std::optional<std::filesystem::path> vpk_dir_of_part(const std::filesystem::path& path);

/// For a numbered part ("NAME_NNN.vpk", three digits) with its "NAME_dir.vpk" beside it: the
/// usage error that names the `_dir.vpk` to give instead. Absent for every other path, so a
/// single-file archive that merely ends in three digits is read as what it is.
std::optional<std::string> vpk_part_usage_error(const std::filesystem::path& path);

/// The output directory of an archive when none is chosen: beside it, named after it without the
/// "_dir" suffix and the extension ("pak01_dir.vpk" -> "pak01", "addon.vpk" -> "addon").
/// A ValueError when nothing of the name is left ("_dir.vpk", ".vpk").
std::filesystem::path vpk_default_output_directory(const std::filesystem::path& archive);

/// The file of part `index` of a "NAME_dir.vpk" archive: "NAME_NNN.vpk" beside it, the number
/// with at least three digits and the extension as the archive spells it. Absent for an archive
/// whose name does not end in "_dir.vpk": a single file has no parts.
std::optional<std::filesystem::path> vpk_part_path(const std::filesystem::path& archive,
                                                   std::uint16_t index);

/// Why an entry's internal path cannot be mirrored below an output directory, absent when it
/// can: a path that is empty, starts at a root, climbs out with "..", or holds a backslash or a
/// colon (a separator, a drive or a stream on Windows). Game archives never hold such paths;
/// a crafted one must not write outside the output directory.
std::optional<std::string> vpk_unsafe_path_reason(std::string_view internal_path);

/// An entry as messages show it, "ARCHIVE:INTERNAL/PATH" (unquoted; callers quote it as they
/// quote file names).
std::string vpk_entry_display_name(const std::filesystem::path& archive,
                                   std::string_view internal_path);

}  // namespace quarl
