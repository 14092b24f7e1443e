// Where the outputs of each input file go: next to the input, or under a chosen output directory
// where the tree below each given input directory is rebuilt.
#pragma once

#include <filesystem>
#include <optional>

namespace quarl {

/// Maps (input file, base directory) to the output directory of that file.
/// `output_base_directory` is kept as given (relative stays relative); absent means in place.
class OutputDirectories {
 public:
  explicit OutputDirectories(std::optional<std::filesystem::path> output_base_directory)
      : output_base_directory(std::move(output_base_directory)) {}

  /// In place: the input's parent. Otherwise the output directory itself for a file given
  /// directly, or joined with the file's parent relative to its base directory.
  std::filesystem::path operator()(
      const std::filesystem::path& input_file,
      const std::optional<std::filesystem::path>& input_base_directory) const;

  std::optional<std::filesystem::path> output_base_directory;
};

}  // namespace quarl
