#include "quarl/filesystem/output_directories.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quarl {
namespace {

using std::filesystem::path;

struct OutputCase {
  std::optional<path> output;
  path input_file;
  std::optional<path> base;
  path expected;
};

class OutputDirectoriesMap : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputDirectoriesMap, InPlaceOrMirroredUnderTheOutputDirectory) {
  const OutputCase& c = GetParam();
  EXPECT_EQ(OutputDirectories(c.output)(c.input_file, c.base), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputDirectoriesMap,
    testing::Values(
        // In place, whatever the base directory.
        OutputCase{std::nullopt, "/in/a/b/c.vtf", path("/in"), "/in/a/b"},
        OutputCase{std::nullopt, "/x/f.vtf", std::nullopt, "/x"},
        // Given directly: the output directory itself.
        OutputCase{path("out"), "/x/y/f.vtf", std::nullopt, "out"},
        // Found in a directory: its tree rebuilt, relative output stays relative.
        OutputCase{path("out"), "/in/a/b/c.vtf", path("/in"), "out/a/b"},
        OutputCase{path("out"), "/in/c.vtf", path("/in"), "out"},
        OutputCase{path("/o"), "/in/sub dir/\xff/c.vtf", path("/in"), "/o/sub dir/\xff"}));

}  // namespace
}  // namespace quarl
