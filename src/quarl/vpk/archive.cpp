/*
 * Loads the header and directory tree of a VPK archive on construction and answers later queries
 * from memory. The public constructor opens a temporary VpkFile and delegates to the private one,
 * so the file is open only until construction ends. entry() and vtf_entries() then work from
 * `header_` and `tree_` alone.
 */
#include "quarl/vpk/archive.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "quarl/vpk/file.hpp"

namespace quarl {
namespace {

constexpr std::string_view kTextureSuffix = ".vtf";

VpkTree read_tree(const VpkFile& file, const VpkHeader& header) {
  std::vector<std::uint8_t> bytes;
  file.append(header.size(), header.tree_size, bytes, "the directory tree");
  return VpkTree(std::move(bytes), header.size(), file.subject());
}

bool is_texture_path(std::string_view path) {
  if (path.size() < kTextureSuffix.size()) return false;
  const std::string_view tail = path.substr(path.size() - kTextureSuffix.size());
  return std::equal(tail.begin(), tail.end(), kTextureSuffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

}  // namespace

VpkArchive::VpkArchive(std::filesystem::path path) : VpkArchive(path, VpkFile(path)) {}

// Members are initialised in the order the class declares them, so `header_` is ready when
// read_tree() takes the tree's position and size from it.
VpkArchive::VpkArchive(std::filesystem::path path, const VpkFile& file)
    : path_(std::move(path)), header_(read_vpk_header(file)), tree_(read_tree(file, header_)) {}

VpkEntry VpkArchive::entry(std::size_t index) const {
  const VpkTree::Fields fields = tree_.fields(index);
  VpkEntry entry;
  entry.path = tree_.path(index);
  entry.crc = fields.crc;
  entry.preload.assign(fields.preload.begin(), fields.preload.end());
  entry.length = fields.length;
  if (fields.archive_index == VpkTree::kInArchiveFile) {
    // Data inside the archive file is counted from the end of the tree: with tree_end() at 100,
    // offset 20 becomes 120. Offsets into a part are used as they are.
    entry.offset = header_.tree_end() + fields.offset;
  } else {
    entry.part = fields.archive_index;
    entry.offset = fields.offset;
  }
  return entry;
}

std::vector<std::size_t> VpkArchive::vtf_entries() const {
  // (archive index, offset, tree position): sorting these keeps the tree's order among equals.
  std::vector<std::tuple<std::uint16_t, std::uint32_t, std::size_t>> places;
  std::string path;
  for (std::size_t index = 0; index < tree_.size(); ++index) {
    // append_path() adds to the shared buffer, so the previous path has to go first.
    path.clear();
    tree_.append_path(index, path);
    if (!is_texture_path(path)) continue;
    const VpkTree::Fields fields = tree_.fields(index);
    places.emplace_back(fields.archive_index, fields.offset, index);
  }
  std::sort(places.begin(), places.end());
  std::vector<std::size_t> found;
  found.reserve(places.size());
  for (const auto& place : places) found.push_back(std::get<2>(place));
  return found;
}

}  // namespace quarl
