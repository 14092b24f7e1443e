// The VPK archives among a run's inputs: which given paths are archives, each archive opened once
// in the controlling process, its textures listed in the order that reads forward through its
// files, and where the outputs of each of them go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarl/vpk/archive.hpp"
#include "quarl/vpk/entry.hpp"

namespace quarl {

/// The texture entries of the archives given to a run, numbered from 0 across all of them in
/// the order they are read: archive by archive, and within one archive by part and offset.
/// An archive costs its tree as stored, 8 bytes per entry and 4 per texture: about what the same
/// files cost a run as loose inputs.
class ArchiveInputs {
 public:
  /// An archive that could not be opened, with what it raised.
  struct Failure {
    std::filesystem::path archive;
    std::exception_ptr failure;
  };

  /// Takes the archives out of `paths`: the paths whose names end in ".vpk" in any letter case
  /// and that are not directories, made absolute, each once, in their order. The other paths stay
  /// in theirs. A numbered part whose "_dir.vpk" is taken as well is left out: its entries are
  /// read through that file.
  static std::vector<std::filesystem::path> take_archives(
      std::vector<std::filesystem::path>& paths);

  /// Where the outputs of the textures go when they are not all written to one output file:
  /// below `output_base_directory` when it is given, as for a directory given on the command
  /// line, and otherwise below the directory named after each archive beside it.
  enum class Outputs { per_texture, one_file };
  explicit ArchiveInputs(std::optional<std::filesystem::path> output_base_directory,
                         Outputs outputs = Outputs::per_texture)
      : output_base_directory_(std::move(output_base_directory)), outputs_(outputs) {}

  /// Opens `archive` (an absolute path) and lists its textures. An archive that cannot be opened,
  /// or whose outputs would need a directory named after it that it has no name for, is recorded
  /// among the failures instead.
  void add(const std::filesystem::path& archive);

  /// The number of textures over all archives.
  std::size_t size() const noexcept { return size_; }
  const std::vector<Failure>& failures() const noexcept { return failures_; }

  /// The archive file of texture `position` (below size()).
  const std::filesystem::path& archive(std::size_t position) const;
  /// Texture `position` as a value that a worker needs nothing else to read.
  VpkEntry entry(std::size_t position) const;
  /// Its internal path, "dir/name.vtf".
  std::string entry_path(std::size_t position) const;
  /// The directory its outputs go into: the archive's output directory joined with the
  /// directory part of the internal path. Not for Outputs::one_file.
  std::filesystem::path output_directory(std::size_t position) const;

 private:
  struct Opened {
    VpkArchive archive;
    std::filesystem::path output_root;
    std::vector<std::uint32_t> textures;  // tree positions, in reading order
    std::size_t first = 0;                // the position of its first texture
  };
  struct Place {
    const Opened* opened;
    std::uint32_t tree_index;
  };

  Place place(std::size_t position) const;

  std::optional<std::filesystem::path> output_base_directory_;
  Outputs outputs_;
  std::vector<Opened> archives_;
  std::vector<Failure> failures_;
  std::size_t size_ = 0;
};

}  // namespace quarl
