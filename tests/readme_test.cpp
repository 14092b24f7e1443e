// Every quarl command the README shows runs as written, against real files laid out under the
// names the README uses, so that the README cannot drift from the program again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::ScratchDirectory;

// The commands of the README's shell blocks that run quarl itself, without their comments.
std::vector<std::string> readme_commands() {
  std::ifstream readme(fs::path(QUARL_SOURCE_DIR) / "README.md");
  std::vector<std::string> commands;
  bool in_shell = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("```")) {
      in_shell = line == "```sh";
      continue;
    }
    if (!in_shell || !line.starts_with("quarl ")) continue;
    const std::size_t comment = line.find(" #");
    line = line.substr(0, comment);
    while (line.ends_with(' ')) line.pop_back();
    commands.push_back(line);
  }
  return commands;
}

const fs::path kCorpus = QUARL_CORPUS_DIR;

// The files the README's commands name, made from the real corpus: a material tree, an HDR
// texture, and archives.
void lay_out_files(const fs::path& root, const std::vector<std::string>& words) {
  fs::copy(kCorpus / "tf" / "materials", root / "materials", fs::copy_options::recursive);
  // A real BGRA8888 texture: named like an HDR texture, it is read as one.
  fs::copy_file(kCorpus / "tf" / "materials" / "hud" / "eng_sel_item_movable.vtf",
                root / "sky_hdr.vtf");
  for (const std::string& word : words) {
    if (word.ends_with(".vpk") && !fs::exists(root / path_from_utf8(word))) {
      fs::create_directories((root / path_from_utf8(word)).parent_path());
      fs::copy_file(kCorpus / "vpk" / "p2cfgs" / "pak01_dir.vpk", root / path_from_utf8(word));
    }
  }
}

class ReadmeCommand : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadmeCommand, RunsAsWritten) {
  const std::string command = GetParam();
  ScratchDirectory scratch;
  scratch.enter();
  lay_out_files(scratch.path(), testing_support::shell_words(command));
  const ProgramRun run = run_program(command.substr(std::string("quarl ").size()));
  EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
  EXPECT_EQ(run.err.find("Error"), std::string::npos) << command << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeCommand, ::testing::ValuesIn(readme_commands()),
                         [](const auto& info) { return "command_" + std::to_string(info.index); });

TEST(Readme, ShowsQuarlCommands) {
  EXPECT_GE(readme_commands().size(), 5u);
}

// The README's LDR example of an HDR texture writes what it says: a PNG.
TEST(Readme, HdrToLdrExampleWritesPng) {
  for (const std::string& command : readme_commands()) {
    if (command.find("--hdr-to-ldr") == std::string::npos) continue;
    ScratchDirectory scratch;
    scratch.enter();
    lay_out_files(scratch.path(), testing_support::shell_words(command));
    ASSERT_EQ(run_program(command.substr(6)).status, 0);
    EXPECT_TRUE(fs::exists(scratch.path() / "sky_hdr.png")) << command;
  }
}

}  // namespace
}  // namespace quarl
