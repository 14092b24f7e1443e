/*
 * Works out from an archive's file name what it is and which names go with it, and screens the
 * paths stored inside archives. The functions that take apart a file name share split_vpk_name,
 * which works on its UTF-8 form and keeps the extension's spelling, so names built from it match
 * the original's letter case. Only the search for a part's directory file looks at the disk; the
 * rest is work on text.
 */
#include "quarl/vpk/names.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

constexpr std::string_view kExtension = ".vpk";
constexpr std::string_view kDirSuffix = "_dir";

// A file name cut into what comes before the extension and the extension as it is spelled.
struct SplitName {
  std::string stem;
  std::string extension;
};

// Changes only ASCII letters, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_any_case(std::string_view text, std::string_view suffix) {
  // The size test comes first: without it, a text shorter than the suffix would put the start of
  // the comparison before the text.
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<SplitName> split_vpk_name(const std::filesystem::path& path) {
  const std::string name = path_to_utf8(path.filename());
  if (!ends_with_any_case(name, kExtension)) return std::nullopt;
  const std::size_t cut = name.size() - kExtension.size();
  return SplitName{name.substr(0, cut), name.substr(cut)};
}

// "_dir" in the letter case of the extension, so "PAK01_003.VPK" leads to "PAK01_DIR.VPK".
std::string dir_suffix_like(std::string_view extension) {
  // One lower-case letter is enough for "_dir": ".VPK" gives "_DIR", ".Vpk" gives "_dir".
  const bool upper =
      std::none_of(extension.begin(), extension.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return upper ? "_DIR" : std::string(kDirSuffix);
}

// The stem without its part number ("pak01_003" -> "pak01"), when it has one.
std::optional<std::string> part_base(std::string_view stem) {
  // The last underscore counts, so "my_map_012" gives "my_map".
  const std::size_t underscore = stem.rfind('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const std::string_view number = stem.substr(underscore + 1);
  // The length test also turns away an empty number, for which all_of would be true.
  if (number.size() < 3 || !std::all_of(number.begin(), number.end(), is_digit)) {
    return std::nullopt;
  }
  return std::string(stem.substr(0, underscore));
}

}  // namespace

bool is_vpk_path(const std::filesystem::path& path) {
  return split_vpk_name(path).has_value();
}

std::optional<std::filesystem::path> vpk_dir_of_part(const std::filesystem::path& path) {
  const auto name = split_vpk_name(path);
  if (!name) return std::nullopt;
  const auto base = part_base(name->stem);
  if (!base) return std::nullopt;
  std::filesystem::path dir_file =
      path.parent_path() /
      path_from_utf8(*base + dir_suffix_like(name->extension) + name->extension);
  // With an error code, a failed lookup counts as a missing file instead of throwing.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(dir_file, ignored)) return std::nullopt;
  return dir_file;
}

std::optional<std::string> vpk_part_usage_error(const std::filesystem::path& path) {
  const auto dir_file = vpk_dir_of_part(path);
  if (!dir_file) return std::nullopt;
  return quoted_form(path_to_utf8(path)) + " is a numbered part of a VPK archive: give " +
         quoted_form(path_to_utf8(*dir_file)) + " instead";
}

std::filesystem::path vpk_default_output_directory(const std::filesystem::path& archive) {
  const auto name = split_vpk_name(archive);
  std::string stem = name ? name->stem : path_to_utf8(archive.filename());
  if (ends_with_any_case(stem, kDirSuffix)) stem.resize(stem.size() - kDirSuffix.size());
  // Joining an empty name would give the archive's own directory as the output directory.
  if (stem.empty()) {
    throw ValueError("Cannot name an output directory after the archive " +
                     quoted_form(path_to_utf8(archive)) +
                     ": its name is only \"_dir\" or \".vpk\"");
  }
  return archive.parent_path() / path_from_utf8(stem);
}

std::optional<std::filesystem::path> vpk_part_path(const std::filesystem::path& archive,
                                                   std::uint16_t index) {
  const auto name = split_vpk_name(archive);
  if (!name || !ends_with_any_case(name->stem, kDirSuffix)) return std::nullopt;
  // Room for the largest index, 65535, and its NUL; 7 becomes "007" and 1234 stays "1234".
  char number[8];
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(index));
  const std::string base = name->stem.substr(0, name->stem.size() - kDirSuffix.size());
  return archive.parent_path() / path_from_utf8(base + "_" + number + name->extension);
}

std::optional<std::string> vpk_unsafe_path_reason(std::string_view internal_path) {
  if (internal_path.empty()) return "its internal path is empty";
  if (internal_path.front() == '/') return "its internal path starts at the root";
  if (internal_path.find_first_of("\\:") != std::string_view::npos) {
    return "its internal path holds a backslash or a colon";
  }
  // Whole segments are compared, so "a/..b" passes while "a/.." is refused: the slash at 1 moves
  // the start to 2, and the remaining ".." matches. min() turns a missing slash into the end of
  // the text, after which the start lies past the size and the loop ends.
  for (std::size_t start = 0; start <= internal_path.size();) {
    const std::size_t end = std::min(internal_path.find('/', start), internal_path.size());
    if (internal_path.substr(start, end - start) == "..") {
      return "its internal path climbs out of the archive with \"..\"";
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string vpk_entry_display_name(const std::filesystem::path& archive,
                                   std::string_view internal_path) {
  std::string text = path_to_utf8(archive);
  text += ':';
  text += internal_path;
  return text;
}

}  // namespace quarl
