/*
 * Separates archive paths from a run's other inputs, opens them, and maps one flat texture number
 * back to an archive and an entry in its tree. Paths go through take_archives first; add then
 * appends each archive's texture list, numbered from the running total. The lookups by position go
 * through place, so they hold only for positions below that total.
 */
#include "quarl/driver/archive_inputs.hpp"

#include <algorithm>
#include <system_error>

#include "quarl/filesystem/input_paths.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vpk/names.hpp"

namespace quarl {
namespace fs = std::filesystem;

std::vector<fs::path> ArchiveInputs::take_archives(std::vector<fs::path>& paths) {
  std::vector<fs::path> archives;
  std::vector<fs::path> others;
  for (fs::path& path : paths) {
    std::error_code ignored;
    // A directory whose name ends in .vpk stays with the other inputs. When the check itself fails
    // it yields false, so the path is still taken as an archive.
    if (!is_vpk_path(path) || fs::is_directory(path, ignored)) {
      others.push_back(std::move(path));
      continue;
    }
    fs::path absolute = absolute_input_path(path);
    if (std::find(archives.begin(), archives.end(), absolute) == archives.end()) {
      archives.push_back(std::move(absolute));
    }
  }
  paths = std::move(others);
  // A shell pattern such as "pak01_*.vpk" names the parts beside their "_dir.vpk".
  std::erase_if(archives, [&](const fs::path& archive) {
    const auto dir_file = vpk_dir_of_part(archive);
    return dir_file && std::find(archives.begin(), archives.end(), *dir_file) != archives.end();
  });
  return archives;
}

void ArchiveInputs::add(const fs::path& archive) {
  try {
    VpkArchive opened(archive);
    fs::path output_root;
    if (output_base_directory_) {
      output_root = *output_base_directory_;
    } else if (outputs_ == Outputs::per_texture) {
      output_root = vpk_default_output_directory(archive);
    }
    std::vector<std::uint32_t> textures;
    const std::vector<std::size_t> found = opened.vtf_entries();
    textures.assign(found.begin(), found.end());
    // An archive without textures is not stored, so the stored `first` values are distinct and
    // place cannot land on an empty list.
    if (textures.empty()) return;
    // Counted here because the move below takes the list away.
    const std::size_t count = textures.size();
    archives_.push_back({std::move(opened), std::move(output_root), std::move(textures), size_});
    size_ += count;
  } catch (const std::exception&) {
    failures_.push_back({archive, std::current_exception()});
  }
}

const fs::path& ArchiveInputs::archive(std::size_t position) const {
  return place(position).opened->archive.path();
}

VpkEntry ArchiveInputs::entry(std::size_t position) const {
  const Place found = place(position);
  return found.opened->archive.entry(found.tree_index);
}

std::string ArchiveInputs::entry_path(std::size_t position) const {
  const Place found = place(position);
  return found.opened->archive.entry_path(found.tree_index);
}

fs::path ArchiveInputs::output_directory(std::size_t position) const {
  const Place found = place(position);
  const std::string path = found.opened->archive.entry_path(found.tree_index);
  const std::size_t slash = path.rfind('/');
  // An entry of the root directory goes to the output directory proper, as a file directly
  // inside a given directory does.
  if (slash == std::string::npos) return found.opened->output_root;
  return found.opened->output_root / path_from_utf8(path.substr(0, slash));
}

ArchiveInputs::Place ArchiveInputs::place(std::size_t position) const {
  // The archive whose first texture is the last one at or before `position`.
  const auto after = std::upper_bound(
      archives_.begin(), archives_.end(), position,
      [](std::size_t wanted, const Opened& opened) { return wanted < opened.first; });
  // With archives of 3 and 2 textures, the `first` values are 0 and 3: position 4 finds no later
  // archive, steps back to the second and reads textures[1]. Stepping back needs a stored archive,
  // which any position below size() guarantees, since the first one starts at 0.
  const Opened& opened = *std::prev(after);
  return {&opened, opened.textures[position - opened.first]};
}

}  // namespace quarl
