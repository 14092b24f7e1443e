// No output file is claimed by two inputs of one run: the second claim fails that input, naming
// both inputs and the output, and nothing the first wrote is overwritten.
#include "quarl/driver/claims.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

TEST(OutputClaims, TheFirstInputHoldsAPathForTheRun) {
  OutputClaims claims;
  EXPECT_EQ(claims.claim("/out/x.tiff", 3), std::nullopt);
  EXPECT_EQ(claims.claim("/out/x.tiff", 3), std::nullopt);  // the same input again
  EXPECT_EQ(claims.claim("/out/x.tiff", 5), std::optional<std::size_t>(3));
  EXPECT_EQ(claims.claim("/out/y.tiff", 5), std::nullopt);
  EXPECT_EQ(claims.claim("/out/X.tiff", 5), std::nullopt);  // keys are compared as given
}

TEST(OutputClaims, KeysAreTheAbsoluteNormalPath) {
  ScratchDirectory scratch;
  scratch.enter();
  EXPECT_EQ(output_claim_key("out/./a/../x.tiff"), output_claim_key(fs::absolute("out/x.tiff")));
#ifdef _WIN32
  EXPECT_EQ(output_claim_key("OUT/X.TIFF"), output_claim_key("out/x.tiff"));
#else
  EXPECT_NE(output_claim_key("OUT/X.TIFF"), output_claim_key("out/x.tiff"));
#endif
}

void write_vtf(const fs::path& path, VtfImageFormat format, bool envmap = false) {
  test::VtfBuilder builder;
  builder.format = format;
  builder.width = 16;
  builder.height = 8;
  builder.envmap = envmap;
  fs::create_directories(path.parent_path());
  builder.write(path);
}

std::string bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

struct CollisionCase {
  std::string name;
  // Two inputs (relative to the scratch tree) and what each is: the second may be a cube map.
  std::string first;
  std::string second;
  bool second_is_cube_map;
  std::string options;        // before the inputs
  std::string shared_output;  // relative to the scratch tree
};

class TwoInputsOneOutput : public ::testing::TestWithParam<CollisionCase> {};

// Each input converted alone, then both in one run: exactly one fails, naming both inputs and
// the output, and the output holds what one of them alone writes.
TEST_P(TwoInputsOneOutput, FailsTheSecondClaimAndOverwritesNothing) {
  const CollisionCase& c = GetParam();
#ifdef _WIN32
  if (c.name == "SameNameInOtherCase") GTEST_SKIP() << "one file on a case-insensitive system";
#endif
  for (const char* workers : {"1", "2"}) {
    SCOPED_TRACE(workers);
    ScratchDirectory tree;
    // In the system's own separators, as quarl names them in its messages.
    const fs::path first = (tree.path() / path_from_utf8(c.first)).make_preferred();
    const fs::path second = (tree.path() / path_from_utf8(c.second)).make_preferred();
    write_vtf(first, VtfImageFormat::bgr888);
    write_vtf(second, VtfImageFormat::dxt1, c.second_is_cube_map);
    const fs::path output = (tree.path() / path_from_utf8(c.shared_output)).make_preferred();
    const std::string options = "--no-progress --num-workers " + std::string(workers) + " " +
                                c.options + " -o " + shell_quoted(tree.path() / "out") + " ";

    // What each input alone writes.
    std::string alone[2];
    const fs::path inputs[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(run_program(options + "--always-write " + shell_quoted(inputs[i])).status, 0);
      alone[i] = bytes_of(output);
      fs::remove_all(tree.path() / "out");
    }
    ASSERT_NE(alone[0], alone[1]);

    const ProgramRun both =
        run_program(options + "--always-write " + shell_quoted(first) + " " + shell_quoted(second));
    EXPECT_EQ(both.status, 1) << both.err;
    const std::string first_repr = quoted_form(path_to_utf8(first));
    const std::string second_repr = quoted_form(path_to_utf8(second));
    const bool first_failed =
        both.err.starts_with("Error while processing " + first_repr + ": ValueError: Output file ");
    const bool second_failed = both.err.starts_with("Error while processing " + second_repr +
                                                    ": ValueError: Output file ");
    ASSERT_NE(first_failed, second_failed) << both.err;
    EXPECT_NE(both.err.find(quoted_form(path_to_utf8(output))), std::string::npos) << both.err;
    EXPECT_NE(both.err.find(first_failed ? second_repr : first_repr), std::string::npos)
        << both.err;
    EXPECT_EQ(bytes_of(output), alone[first_failed ? 1 : 0]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoInputsOneOutput,
    ::testing::Values(CollisionCase{"SameNameInTwoFolders", "a/console/bg.vtf", "b/console/bg.vtf",
                                    false, "-f png", "out/bg.png"},
                      CollisionCase{"SameNameInOtherCase", "in/x.vtf", "in/x.VTF", false, "",
                                    "out/x.tiff"},
                      // A cube map's right face is named like a file called skyrt.
                      CollisionCase{"CubeMapFaceAndFile", "in/skyrt.vtf", "in/sky.vtf", true, "",
                                    "out/skyrt.tiff"}),
    [](const auto& info) { return info.param.name; });

// Without -o the two inputs of one folder still meet at one output; with -O every input does.
TEST(OutputClaims, AllInputsToOneOutputFileConvertOnlyTheFirst) {
  ScratchDirectory tree;
  write_vtf(tree.path() / "a.vtf", VtfImageFormat::bgr888);
  write_vtf(tree.path() / "b.vtf", VtfImageFormat::dxt1);
  const fs::path output = tree.path() / "one.tiff";
  const ProgramRun run =
      run_program("--no-progress --num-workers 1 -O " + shell_quoted(output) + " " +
                  shell_quoted(tree.path() / "a.vtf") + " " + shell_quoted(tree.path() / "b.vtf"));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("Error while processing " +
                                  quoted_form(path_to_utf8(tree.path() / "b.vtf"))))
      << run.err;
  EXPECT_TRUE(fs::exists(output));
}

// Several textures of one input sent to one output file: that input's own affair, warned about
// as before, and not a failure.
TEST(OutputClaims, OneInputMayWriteOneOutputFileMoreThanOnce) {
  ScratchDirectory tree;
  test::VtfBuilder builder;
  builder.format = VtfImageFormat::bgr888;
  builder.num_mipmaps = 3;
  builder.write(tree.path() / "m.vtf");
  const ProgramRun run = run_program("--no-progress -m -O " + shell_quoted(tree.path() / "m.tiff") +
                                     " " + shell_quoted(tree.path() / "m.vtf"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.starts_with("Warning: During processing of ")) << run.err;
}

}  // namespace
}  // namespace quarl
