#include "quarl/filesystem/output_directories.hpp"

namespace quarl {

std::filesystem::path OutputDirectories::operator()(
    const std::filesystem::path& input_file,
    const std::optional<std::filesystem::path>& input_base_directory) const {
  if (!output_base_directory) return input_file.parent_path();
  if (!input_base_directory) return *output_base_directory;
  const std::filesystem::path relative =
      input_file.parent_path().lexically_relative(*input_base_directory);
  // A file directly inside its base directory goes to the output directory proper, not "out/.".
  if (relative.empty() || relative == ".") return *output_base_directory;
  return *output_base_directory / relative;
}

}  // namespace quarl
