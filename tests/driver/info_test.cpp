// --info: every real file's header as text for a person and as JSON lines that an independent
// JSON reader (Python's) parses, agreeing with the corpus manifest; nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/host_program.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

const fs::path kCorpus = QUARL_CORPUS_DIR;

// The corpus manifest: one row per file, by the file's path below the corpus.
std::vector<std::map<std::string, std::string>> manifest() {
  // The first line names the columns, and these names become the keys of each row, so the order of
  // the columns does not matter to the tests.
  std::ifstream file(kCorpus / "manifest.tsv");
  std::string header_line;
  std::getline(file, header_line);
  std::vector<std::string> columns;
  std::istringstream header(header_line);
  for (std::string column; std::getline(header, column, '\t');) columns.push_back(column);
  std::vector<std::map<std::string, std::string>> rows;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::map<std::string, std::string> row;
    // Indexing creates the key even when the line has run out of fields, so a later at() finds an
    // empty text instead of throwing.
    for (const std::string& column : columns) std::getline(fields, row[column], '\t');
    rows.push_back(std::move(row));
  }
  return rows;
}

// Works on a copy of the corpus, so that a file written beside an input would show up in the
// scratch directory's count.
class Info : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only textures: the archives beside them are not inputs of a directory search.
    fs::create_directories(corpus());
    for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
      if (entry.path().filename() == "vpk") continue;
      fs::copy(entry.path(), corpus() / entry.path().filename(), fs::copy_options::recursive);
    }
  }
  // The directory has to be called "corpus": the Python check cuts each reported path at
  // "/corpus/" to get the manifest's key.
  fs::path corpus() const { return scratch_.path() / "corpus"; }
  // Counts directories as well as files, at any depth.
  std::size_t files_in_scratch() const {
    return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(scratch_.path()),
                                                  fs::recursive_directory_iterator()));
  }

  ScratchDirectory scratch_;
};

TEST_F(Info, TextShowsEveryFileInInputOrderAndWritesNothing) {
  // Taken after SetUp() has made the copies, so a difference later can come only from the run.
  const std::size_t before = files_in_scratch();
  const ProgramRun run = run_program("--info " + shell_quoted(corpus()));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(files_in_scratch(), before);
  for (const auto& row : manifest()) {
    const std::string name =
        quoted_form(path_to_utf8((corpus() / path_from_utf8(row.at("path"))).make_preferred()));
    // Searching for the name together with its version line ties the match to the start of that
    // file's description.
    const std::size_t at = run.out.find(name + "\n  version: " + row.at("version") + "\n");
    ASSERT_NE(at, std::string::npos) << name << "\n" << run.out;
    // A description ends where the next line begins with a quote, the start of another file's
    // name. For the last file there is no such line: find() returns npos, and substr() cuts the
    // huge length down to the end of the text.
    const std::string block = run.out.substr(at, run.out.find("\n'", at + 1) - at);
    // The line break and indent in front anchor the match to a whole line, so a longer label
    // ending in the same word cannot satisfy it.
    EXPECT_NE(block.find("\n  format: " + row.at("format") + "\n"), std::string::npos) << block;
    EXPECT_NE(block.find("\n  mipmaps: " + row.at("mipmaps") + "\n"), std::string::npos) << block;
    EXPECT_NE(block.find("\n  frames: " + row.at("frames") + ", first frame " +
                         row.at("first_frame") + "\n"),
              std::string::npos)
        << block;
  }
  // Worker processes finish in any order; the text still follows the inputs. Two runs agree.
  EXPECT_EQ(run_program("--info --num-workers 2 " + shell_quoted(corpus())).out, run.out);
  EXPECT_EQ(run_program("--info --num-workers 1 " + shell_quoted(corpus())).out, run.out);
}

TEST_F(Info, JsonLinesParseAndAgreeWithTheManifest) {
  const ProgramRun run = run_program("--info --json " + shell_quoted(corpus()));
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path lines = scratch_.path() / "info.jsonl";
  // The stream is a temporary, closed at the end of the statement, so the script sees the complete
  // file.
  std::ofstream(lines, std::ios::binary) << run.out;
  // Python's JSON reader, one object per line, checked against the manifest in Python itself.
  const fs::path script = scratch_.path() / "check.py";
  // A failed assertion or an unknown path ends the script with a non-zero status and prints the
  // object and row concerned. The final count catches files that were left out, which the checks
  // line by line could not notice.
  std::ofstream(script, std::ios::binary) << R"(import csv, json, os, sys
rows = {row["path"]: row for row in csv.DictReader(open(sys.argv[2]), delimiter="\t")}
corpus = sys.argv[3]
seen = 0
for line in open(sys.argv[1], encoding="utf-8"):
    info = json.loads(line)
    # The path below the corpus, whichever system's separators and drive quarl named it with.
    row = rows[info["path"].replace("\\", "/").split("/corpus/", 1)[1]]
    width, height = (int(n) for n in row["size"].split("x"))
    assert info["version"] == row["version"], (info, row)
    assert (info["width"], info["height"]) == (width, height), (info, row)
    assert info["format"] == row["format"], (info, row)
    assert info["mipmaps"] == int(row["mipmaps"]), (info, row)
    assert info["frames"] == int(row["frames"]), (info, row)
    assert info["first_frame"] == int(row["first_frame"]), (info, row)
    assert info["slices"] == int(row["slices"]), (info, row)
    assert ("envmap" in info["flag_names"]) == (row["envmap"] == "1"), (info, row)
    thumbnail = info["thumbnail"]["format"] if info["thumbnail"] else "none"
    assert thumbnail == row["thumbnail"], (info, row)
    if info["version"] >= "7.3":
        assert any(r["tag"] == "high_res_image" for r in info["resources"]), info
    seen += 1
assert seen == len(rows), (seen, len(rows))
print("checked", seen)
)";
  // The arguments follow the script's order: the JSON lines, the manifest, then the corpus
  // directory.
  const auto checked =
      testing_support::run_host_command("/usr/bin/python3 " + testing_support::host_quoted(script) +
                                        " " + testing_support::host_quoted(lines) + " " +
                                        testing_support::host_quoted(kCorpus / "manifest.tsv") +
                                        " " + testing_support::host_quoted(corpus()));
  EXPECT_EQ(checked.status, 0) << checked.output;
  // Compares the script's count with the rows read by manifest(), so the two readers of the table
  // must agree on its length too.
  EXPECT_NE(checked.output.find("checked " + std::to_string(manifest().size())), std::string::npos)
      << checked.output;
}

TEST_F(Info, ABrokenFileFailsAsInAConversionAndTheOthersAreShown) {
  const fs::path broken = scratch_.path() / "broken.vtf";
  // Three bytes end long before a whole header, so reading the file has to fail.
  std::ofstream(broken, std::ios::binary) << "VTF";
  const fs::path good = corpus() / path_from_utf8(manifest().front().at("path"));
  // The broken file is given first, to show that its failure does not stop the one after it.
  const ProgramRun run =
      run_program("--info --json " + shell_quoted(broken) + " " + shell_quoted(good));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(
      run.err.starts_with("Error while processing " + quoted_form(path_to_utf8(broken)) + ": "))
      << run.err;
  // One line of output means that the good file was described and the broken one left no partial
  // object.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

// The textures inside an archive are described as the files are, each under its archive name;
// the entries that are not textures are passed over, and the archive's own file is left alone.
TEST_F(Info, TexturesOfAnArchiveAreDescribedByTheirArchiveNames) {
  // Read from the corpus itself, since the fixture leaves the archives out of its copy.
  const fs::path archive = kCorpus / "vpk" / "p2cfgs" / "pak01_dir.vpk";
  // The result must be the same with one worker process and with two.
  for (const char* workers : {"1", "2"}) {
    const ProgramRun run = run_program(std::string("--info --json --num-workers ") + workers + " " +
                                       shell_quoted(archive));
    EXPECT_EQ(run.status, 0) << run.err;
    // Each texture takes one line, so the count shows that none of the 52 is missing and that
    // other entries added nothing.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 52) << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.find("pak01_dir.vpk:"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace quarl
