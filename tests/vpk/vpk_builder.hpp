// VpkBuilder: writes synthetic VPK archives of versions 1 and 2 for tests, fuzz seeds and
// benchmarks: entries in the archive file and in numbered parts, with preload bytes, and every
// stored field open to a wrong value for archives that must be refused.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vtf/vtf_builder.hpp"

namespace quarl::test {

/// CRC-32 (the zlib polynomial), bit by bit: independent of the library the reader uses.
inline std::uint32_t reference_crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/// One entry: where it goes in the tree, its bytes and where they are stored. Extension and
/// directory are stored as given (" " stands for none). The overrides write wrong fields.
struct VpkBuilderEntry {
  std::string extension = "vtf";
  std::string directory = "materials";
  std::string name = "texture";
  Bytes data;
  std::uint16_t preload_size = 0;     // the first bytes of `data` go into the tree
  std::optional<std::uint16_t> part;  // absent: after the tree, in the archive file
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> length;
  std::uint16_t terminator = 0xffff;
};

/// Where the builder put things, for tests that cut or patch an archive at a meaningful place.
struct VpkBuilt {
  Bytes archive;
  std::map<std::uint16_t, Bytes> parts;
  std::uint64_t tree_offset = 0;
  std::uint64_t tree_end = 0;
  std::vector<std::uint64_t> fields_offsets;  // per entry, in the archive file
};

/// A synthetic archive. The tree groups entries by extension, then directory, in the order they
/// first appear; data is laid out in the order of `entries`, so archive order and tree order
/// differ as they do in real archives.
struct VpkBuilder {
  std::uint32_t signature = 0x55aa1234;
  std::uint32_t version = 1;
  std::vector<VpkBuilderEntry> entries;
  std::optional<std::uint32_t> tree_size;               // default: the true size
  std::uint32_t other_md5_section_size = 0;             // version 2: zero bytes written at the end
  std::optional<std::uint32_t> file_data_section_size;  // default: the true size

  VpkBuilt build() const {
    std::map<std::optional<std::uint16_t>, Bytes> data;  // by file: none is the archive file
    std::vector<std::uint32_t> offsets;
    for (const auto& entry : entries) {
      Bytes& file = data[entry.part];
      offsets.push_back(static_cast<std::uint32_t>(file.size()));
      file.insert(file.end(), entry.data.begin() + entry.preload_size, entry.data.end());
    }

    Bytes tree;
    std::vector<std::uint64_t> fields_in_tree(entries.size());
    std::vector<std::string> extensions;
    for (const auto& entry : entries) {
      if (std::find(extensions.begin(), extensions.end(), entry.extension) == extensions.end()) {
        extensions.push_back(entry.extension);
      }
    }
    for (const auto& extension : extensions) {
      put_string(tree, extension);
      std::vector<std::string> directories;
      for (const auto& entry : entries) {
        if (entry.extension == extension && std::find(directories.begin(), directories.end(),
                                                      entry.directory) == directories.end()) {
          directories.push_back(entry.directory);
        }
      }
      for (const auto& directory : directories) {
        put_string(tree, directory);
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const auto& entry = entries[i];
          if (entry.extension != extension || entry.directory != directory) continue;
          put_string(tree, entry.name);
          fields_in_tree[i] = tree.size();
          VtfBuilder::put32(tree, entry.crc.value_or(reference_crc32(entry.data)));
          VtfBuilder::put16(tree, entry.preload_size);
          VtfBuilder::put16(tree, entry.part.value_or(0x7fff));
          VtfBuilder::put32(tree, entry.offset.value_or(offsets[i]));
          VtfBuilder::put32(tree,
                            entry.length.value_or(static_cast<std::uint32_t>(entry.data.size()) -
                                                  entry.preload_size));
          VtfBuilder::put16(tree, entry.terminator);
          tree.insert(tree.end(), entry.data.begin(), entry.data.begin() + entry.preload_size);
        }
        tree.push_back(0);
      }
      tree.push_back(0);
    }
    tree.push_back(0);

    VpkBuilt built;
    const Bytes& own_data = data[std::nullopt];
    Bytes& out = built.archive;
    VtfBuilder::put32(out, signature);
    VtfBuilder::put32(out, version);
    VtfBuilder::put32(out, tree_size.value_or(static_cast<std::uint32_t>(tree.size())));
    if (version == 2) {
      VtfBuilder::put32(
          out, file_data_section_size.value_or(static_cast<std::uint32_t>(own_data.size())));
      VtfBuilder::put32(out, 0);
      VtfBuilder::put32(out, other_md5_section_size);
      VtfBuilder::put32(out, 0);
    }
    built.tree_offset = out.size();
    out.insert(out.end(), tree.begin(), tree.end());
    built.tree_end = out.size();
    out.insert(out.end(), own_data.begin(), own_data.end());
    if (version == 2) out.resize(out.size() + other_md5_section_size);
    for (const auto offset : fields_in_tree)
      built.fields_offsets.push_back(built.tree_offset + offset);
    for (auto& [part, bytes] : data) {
      if (part) built.parts[*part] = std::move(bytes);
    }
    return built;
  }

  /// Writes the archive file at `path` and, when its name ends in "_dir.vpk", its parts beside it
  /// ("NAME_NNN.vpk"). Returns `path`.
  std::filesystem::path write(const std::filesystem::path& path) const {
    write_files(path, build());
    return path;
  }

  static void write_files(const std::filesystem::path& path, const VpkBuilt& built) {
    VtfBuilder::write_file(path, built.archive);
    const std::string name = path.filename().string();
    const std::string suffix = "_dir.vpk";
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return;
    for (const auto& [part, bytes] : built.parts) {
      char number[16];
      std::snprintf(number, sizeof number, "_%03u.vpk", static_cast<unsigned>(part));
      VtfBuilder::write_file(
          path.parent_path() / (name.substr(0, name.size() - suffix.size()) + number), bytes);
    }
  }

  static void put_string(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
};

}  // namespace quarl::test
