// Every real file converted end to end with the formats users pick, read back by quarl itself and
// opened by an independent reader (Pillow).
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/image/io/support.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/host_program.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

std::string lower(std::string text) {
  // The cast to unsigned char is required, since std::tolower is undefined for negative values
  // other than EOF and a plain char may be signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Output files by extension, below `root`.
std::map<std::string, std::vector<fs::path>> outputs_by_extension(const fs::path& root) {
  std::map<std::string, std::vector<fs::path>> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string extension = lower(path_to_utf8(entry.path().extension()));
    // Outputs land beside the copied inputs, so the .vtf files have to be left out of the count.
    if (entry.is_regular_file() && extension != ".vtf") found[extension].push_back(entry.path());
  }
  return found;
}

// Pillow's view of each file: "WIDTHxHEIGHT FRAMES", or the error it raised.
std::vector<std::string> pillow_describe(const std::vector<fs::path>& files,
                                         const fs::path& scratch) {
  const fs::path list = scratch / "files.txt";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // list before Python opens it. Passing the paths in a file also avoids limits on the length of a
  // command line.
  std::ofstream(list, std::ios::binary) << [&] {
    std::string text;
    for (const auto& file : files) text += testing_support::host_path(file) + "\n";
    return text;
  }();
  const fs::path script = scratch / "describe.py";
  std::ofstream(script, std::ios::binary) << R"(import sys
from PIL import Image
for path in open(sys.argv[1], encoding="utf-8").read().splitlines():
    try:
        with Image.open(path) as image:
            image.load()
            print("%dx%d %d" % (image.width, image.height, getattr(image, "n_frames", 1)))
    except Exception as error:
        print("error: %s" % error)
)";
  const auto described =
      testing_support::run_host_command("/usr/bin/python3 " + testing_support::host_quoted(script) +
                                        " " + testing_support::host_quoted(list));
  // An image Pillow cannot open is printed as an error line and does not end the script, so a
  // non-zero status means that the script itself could not run through.
  EXPECT_EQ(described.status, 0) << described.output;
  std::istringstream in(described.output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), files.size()) << described.output;
  return lines;
}

// Gives each test its own copy of the corpus textures, since quarl writes its outputs beside its
// inputs here.
class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::recursive_directory_iterator(QUARL_CORPUS_DIR)) {
      if (entry.path().extension() != ".vtf") continue;
      // Keeping the path below the corpus prevents files of the same name in different folders
      // from meeting at one copy.
      const fs::path copy = tree_.path() / "in" / fs::relative(entry.path(), QUARL_CORPUS_DIR);
      fs::create_directories(copy.parent_path());
      fs::copy_file(entry.path(), copy);
      // A copy can inherit read-only permissions from its source, which would get in the way of
      // removing it on some systems.
      fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  // The options go to the shell as they stand, so a caller has to quote special characters itself,
  // as the mode with 'png|apng' does.
  testing_support::ProgramRun quarl(const std::string& options) {
    return run_program("--no-progress " + options + " " + shell_quoted(tree_.path() / "in"));
  }
  ScratchDirectory tree_;
};

// One set of options and its outcome over the whole corpus. The expected failures also decide the
// exit status, and the name becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct Mode {
  std::string options;
  std::map<std::string, std::size_t> expected_outputs;  // by extension
  std::size_t expected_failures;
  std::string name;
};

class CorpusModes : public Corpus, public ::testing::WithParamInterface<Mode> {};

TEST_P(CorpusModes, ConvertsReadsBackAndOpensInPillow) {
  const Mode& mode = GetParam();
  const auto first = quarl(mode.options);
  // Counts failed inputs by their message on the error stream, as the exit status tells only
  // whether there was a failure.
  const auto failures = [](const std::string& err) {
    std::size_t count = 0;
    for (std::size_t at = err.find("Error while processing"); at != std::string::npos;
         at = err.find("Error while processing", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(failures(first.err), mode.expected_failures) << first.err;
  // Among the modes below, tga alone expects failures: its 4 are the animations, because that
  // format holds one image. The other files must still be converted, which the output counts
  // check.
  if (mode.expected_failures > 0) {
    EXPECT_NE(first.err.find("holds one image, got 15 frames"), std::string::npos) << first.err;
  }
  EXPECT_EQ(first.status, mode.expected_failures > 0 ? 1 : 0);

  const auto outputs = outputs_by_extension(tree_.path() / "in");
  std::map<std::string, std::size_t> counts;
  std::vector<fs::path> for_pillow;
  for (const auto& [extension, files] : outputs) {
    counts[extension] = files.size();
    // Pillow has no reader for OpenEXR, so those files are counted but not opened.
    if (extension != ".exr") for_pillow.insert(for_pillow.end(), files.begin(), files.end());
  }
  // The maps must be equal, so an output with an unexpected extension fails too. For the defaults,
  // 34 plain textures and 2 cube maps of 7 faces give 34 + 14 = 48 .tiff files, and the 4
  // animations give the .apng files.
  EXPECT_EQ(counts, mode.expected_outputs);
  for (const auto& line : pillow_describe(for_pillow, tree_.path())) {
    EXPECT_FALSE(line.starts_with("error")) << line;
  }

  // Needs the outputs of the first run, as --no-write creates none itself. Inputs that failed
  // before have no output and must fail again in the same number.
  const auto readback = quarl(mode.options + " --readback --no-write");
  EXPECT_EQ(failures(readback.err), mode.expected_failures) << readback.err;
  // The outputs already exist now, so a run without --always-write leaves them alone and says so.
  // The exact text also proves that nothing else was reported.
  const auto second = quarl(mode.options);
  if (mode.expected_failures == 0) {
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err,
              "Warning: No file was written. Did you mean to use the --always-write option?\n");
  }
}

// 40 files: 4 animations, 2 seven-face cube maps, 34 plain textures (6 of them bgra8888, 1
// bgr565).
INSTANTIATE_TEST_SUITE_P(Formats, CorpusModes,
                         testing::Values(Mode{"", {{".tiff", 48}, {".apng", 4}}, 0, "defaults"},
                                         Mode{"-f png", {{".png", 52}}, 0, "png"},
                                         Mode{"-f tga", {{".tga", 48}}, 4, "tga"},
                                         Mode{"--dynamic-range hdr",
                                              {{".tiff", 42}, {".exr", 6}, {".apng", 4}},
                                              0,
                                              "hdr"},
                                         Mode{"--dynamic-range hdr --hdr-to-ldr -f 'png|apng'",
                                              {{".png", 48}, {".apng", 4}},
                                              0,
                                              "hdr_to_ldr"}),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.name; });

// The bgr565 file is a normal map of a mostly flat surface: on average its normals point
// straight out of it, (128, 128, 254). Reading the words with the fields in the opposite order
// would give (254, 128, 128).
TEST(CorpusBgr565, NormalMapAveragesToTheFlatNormal) {
  ScratchDirectory out;
  const fs::path input =
      fs::path(QUARL_CORPUS_DIR) / "momentum" / "materials" / "shadertest" / "pbr_concrete_n.vtf";
  // The input is read straight from the corpus, because -o sends the output to the scratch
  // directory.
  const auto run = run_program("--no-progress -f png -o " + shell_quoted(out.path()) + " " +
                               shell_quoted(input));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto stored = io_test::read_independently(out.path() / "pbr_concrete_n.png");
  ASSERT_EQ(stored.size(), 1u);
  // The averaging below relies on exactly three interleaved channels: sample i belongs to channel
  // i % 3.
  ASSERT_EQ(stored[0].channels, 3u);
  EXPECT_EQ(stored[0].width, 512u);
  EXPECT_EQ(stored[0].height, 512u);
  std::array<double, 3> mean{};
  for (std::size_t i = 0; i < stored[0].samples.size(); ++i) mean[i % 3] += stored[0].samples[i];
  // A third of the samples is the number of pixels, here 512 x 512 = 262 144.
  for (double& channel : mean) channel /= static_cast<double>(stored[0].samples.size() / 3);
  EXPECT_NEAR(mean[0], 128.0, 3.0);
  EXPECT_NEAR(mean[1], 128.0, 3.0);
  // Swapped fields would put about 128 here, far outside the tolerance.
  EXPECT_NEAR(mean[2], 254.0, 1.5);
}

}  // namespace
}  // namespace quarl
