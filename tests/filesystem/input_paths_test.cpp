#include "quarl/filesystem/input_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "quarl/filesystem/output_directories.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDirectory;

constexpr const char* kPattern = "*.[vV][tT][fF]";

// An entry as a test states it: the path and its base directory relative to the scratch root
// ("" for an absent base directory).
using Found = std::pair<std::string, std::string>;

class InputPathsTest : public testing::Test {
 protected:
  // What the driver does with the given paths: search the directories to the end, take what was
  // found, drop the directories.
  std::vector<Found> resolve(const std::vector<fs::path>& given) {
    InputPaths paths(given);
    if (paths.has_directories()) {
      for ([[maybe_unused]] const fs::path& file : paths.search_in_directories(kPattern, true)) {
      }
      paths.remove_directories();
    }
    return relative(paths);
  }

  std::vector<Found> relative(const InputPaths& paths) const {
    std::vector<Found> found;
    for (const InputPathEntry& entry : paths) {
      found.emplace_back(rel(entry.path), entry.base_directory ? rel(*entry.base_directory) : "");
    }
    return found;
  }

  // Windows without the privilege (and Wine) cannot make symbolic links at all.
  bool can_make_links() const {
    std::error_code error;
    fs::create_directory_symlink(root(), root() / "probe-link", error);
    if (error) return false;
    fs::remove(root() / "probe-link", error);
    return true;
  }

  std::string rel(const fs::path& path) const {
    return testing_support::generic_utf8(path.lexically_relative(root()));
  }
  const fs::path& root() const { return scratch_.path(); }

  static std::set<std::string> names(const std::vector<Found>& found) {
    std::set<std::string> out;
    for (const auto& [path, base] : found) out.insert(path);
    return out;
  }

  ScratchDirectory scratch_;
};

TEST_F(InputPathsTest, NestedDirectoriesGiveEveryFileTheOuterOneInEitherOrder) {
  scratch_.file("in/a.vtf");
  scratch_.file("in/sub/b.vtf");
  scratch_.file("in/sub/deep/c.vtf");
  for (const auto& given : {std::vector{root() / "in/sub", root() / "in"},
                            std::vector{root() / "in", root() / "in/sub"}}) {
    std::vector<Found> found = resolve(given);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<Found>{
                         {"in/a.vtf", "in"}, {"in/sub/b.vtf", "in"}, {"in/sub/deep/c.vtf", "in"}}))
        << given.front();
  }
}

TEST_F(InputPathsTest, FileAlsoFoundInAGivenDirectoryKeepsItsPlaceAndTakesTheDirectory) {
  scratch_.file("in/a.vtf");
  scratch_.file("in/sub/b.vtf");
  scratch_.file("other.vtf");
  const std::vector<Found> found =
      resolve({root() / "in/sub/b.vtf", root() / "other.vtf", root() / "in"});
  EXPECT_EQ(found,
            (std::vector<Found>{{"in/sub/b.vtf", "in"}, {"other.vtf", ""}, {"in/a.vtf", "in"}}));

  // Its outputs therefore go to the mirrored subdirectory, not to the top of the output tree.
  const OutputDirectories output_directories(fs::path("out"));
  EXPECT_EQ(output_directories(root() / "in/sub/b.vtf", root() / "in"), fs::path("out/sub"));
}

TEST_F(InputPathsTest, SpellingsOfOnePathAreOneEntryButDotDotIsKept) {
  scratch_.file("in/a.vtf");
  scratch_.enter();
  const std::vector<Found> found = resolve(
      {"in/a.vtf", root() / "in/a.vtf", "./in/./a.vtf", "in//a.vtf", "in/a.vtf", "in/../in/a.vtf"});
  EXPECT_EQ(found, (std::vector<Found>{{"in/a.vtf", ""}, {"in/../in/a.vtf", ""}}));
  EXPECT_EQ(InputPaths(std::vector<fs::path>{"in/"}).begin()->path, root() / "in");
}

// What each kind of directory entry is made of, and whether the search takes it.
enum class Make { file, directory_holding_vtf, link_to_file, link_to_directory, dangling, loop };

struct EntryCase {
  std::string name;
  Make make;
  std::string found;  // the path found below "in", or "" when nothing is found
};

TEST_F(InputPathsTest, TakesMatchingRegularFilesAndNeverFollowsDirectoryLinks) {
  const std::vector<EntryCase> cases{
      {"plain.vtf", Make::file, "plain.vtf"},
      {"TEX.VTF", Make::file, "TEX.VTF"},
      {"tex.Vtf", Make::file, "tex.Vtf"},
      {".hidden.vtf", Make::file, ".hidden.vtf"},
      {"vtf", Make::file, ""},
      {"x.vtf.bak", Make::file, ""},
      {"notes.txt", Make::file, ""},
      {"\xff\xfe.vtf", Make::file, "\xff\xfe.vtf"},
      {"new\nline.vtf", Make::file, "new\nline.vtf"},
      {" blank .vtf", Make::file, " blank .vtf"},
      {"x.vtf", Make::directory_holding_vtf, "x.vtf/inner.vtf"},
      {"link.vtf", Make::link_to_file, "link.vtf"},
      {"dirlink.vtf", Make::link_to_directory, ""},
      {"dirlink", Make::link_to_directory, ""},
      {"dangling.vtf", Make::dangling, ""},
      {"loop.vtf", Make::loop, ""},
  };
  if (!can_make_links()) GTEST_SKIP() << "this system cannot make symbolic links";
  const fs::path in = scratch_.directory("in");
  const fs::path elsewhere = scratch_.file("elsewhere/target.vtf").parent_path();
  for (const EntryCase& entry : cases) {
    const fs::path path = in / entry.name;
    switch (entry.make) {
      case Make::file:
        scratch_.file(fs::path("in") / entry.name);
        break;
      case Make::directory_holding_vtf:
        scratch_.file(fs::path("in") / entry.name / "inner.vtf");
        break;
      case Make::link_to_file:
        fs::create_symlink(elsewhere / "target.vtf", path);
        break;
      case Make::link_to_directory:
        fs::create_directory_symlink(elsewhere, path);
        break;
      case Make::dangling:
        fs::create_symlink(in / "nothing-here", path);
        break;
      case Make::loop:
        fs::create_symlink(path, path);
        break;
    }
  }
  std::set<std::string> expected;
  for (const EntryCase& entry : cases) {
    if (!entry.found.empty()) expected.insert("in/" + entry.found);
  }
  const std::vector<Found> found = resolve({in});
  EXPECT_EQ(names(found), expected);
  EXPECT_EQ(found.size(), expected.size());
}

TEST_F(InputPathsTest, DirectoryOwnFilesComeFirstAndEachSubdirectoryIsSearchedWhole) {
  scratch_.file("in/d1/e/b.vtf");
  scratch_.file("in/d1/a.vtf");
  scratch_.file("in/d2/f/g/c.vtf");
  scratch_.file("in/d2/d.vtf");
  scratch_.file("in/z.vtf");
  std::vector<std::string> order;
  for (const auto& [path, base] : resolve({root() / "in"})) order.push_back(path);
  ASSERT_EQ(order.size(), 5u);
  const auto at = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  EXPECT_EQ(at("in/z.vtf"), 0);
  EXPECT_EQ(at("in/d1/e/b.vtf"), at("in/d1/a.vtf") + 1);
  EXPECT_EQ(at("in/d2/f/g/c.vtf"), at("in/d2/d.vtf") + 1);
}

TEST_F(InputPathsTest, GivenDirectoryLinkIsSearchedAndLinksBackUpAreNot) {
  if (!can_make_links()) GTEST_SKIP() << "this system cannot make symbolic links";
  scratch_.file("real/a.vtf");
  fs::create_directory_symlink(root() / "real", root() / "real/up");  // a loop if followed
  fs::create_directory_symlink(root() / "real", root() / "link");
  // Found paths begin with the given directory as written, not where it leads.
  EXPECT_EQ(resolve({root() / "link"}), (std::vector<Found>{{"link/a.vtf", "link"}}));
}

TEST_F(InputPathsTest, UnreadableDirectoryIsAFailureOfTheSearchWhichGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits do not lock a directory on Windows";
#else
  // The end-to-end check, which drops privileges in a child, is in special_inputs_test.cpp.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists a directory whatever its mode";
  scratch_.file("in/open.vtf");
  const fs::path locked = scratch_.file("in/locked/hidden.vtf").parent_path();
  ::chmod(locked.c_str(), 0);
  InputPaths paths(std::vector<fs::path>{root() / "in"});
  DirectorySearch search = paths.search_in_directories(kPattern, true);
  std::vector<std::string> found;
  for (const fs::path& file : search) found.push_back(rel(file));
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(found, (std::vector<std::string>{"in/open.vtf"}));
  ASSERT_EQ(search.failures().size(), 1u);
  EXPECT_EQ(search.failures()[0].directory, locked);
  EXPECT_EQ(search.failures()[0].reason, "Permission denied");
#endif
}

TEST_F(InputPathsTest, SearchChangesTheEntriesOnlyWhenRunToItsEndWithAddResults) {
  scratch_.file("in/a.vtf");
  scratch_.file("in/sub/b.vtf");
  scratch_.directory("empty");
  InputPaths paths(std::vector{root() / "in/sub", root() / "in", root() / "empty"});
  ASSERT_TRUE(paths.has_directories());
  const std::vector<Found> given = relative(paths);

  {  // Stopped early: nothing changes.
    DirectorySearch search = paths.search_in_directories(kPattern, true);
    ASSERT_TRUE(search.next());
  }
  EXPECT_EQ(relative(paths), given);

  // Run to the end without add_results: each file once, although two directories hold b.vtf.
  std::multiset<std::string> yielded;
  for (const fs::path& file : paths.search_in_directories(kPattern)) yielded.insert(rel(file));
  EXPECT_EQ(yielded, (std::multiset<std::string>{"in/a.vtf", "in/sub/b.vtf"}));
  EXPECT_EQ(relative(paths), given);

  DirectorySearch search = paths.search_in_directories(kPattern, true);
  while (search.next()) {
  }
  EXPECT_FALSE(search.next());  // ended searches stay ended and merge once
  paths.remove_directories();
  EXPECT_FALSE(paths.has_directories());
  std::vector<Found> found = relative(paths);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<Found>{{"in/a.vtf", "in"}, {"in/sub/b.vtf", "in"}}));
}

TEST(InputPathsMerge, BaseDirectoryOnlyMovesOutwardAndNeverBackToAbsent) {
  InputPathMap paths;
  InputPaths::merge(paths, "/in/a/b/f.vtf", std::nullopt);
  InputPaths::merge(paths, "/in/a/b/f.vtf", fs::path("/in/a/b"));
  EXPECT_EQ(paths.begin()->base_directory, fs::path("/in/a/b"));
  InputPaths::merge(paths, "/in/a/b/f.vtf", fs::path("/in/a"));
  InputPaths::merge(paths, "/in/a/b/f.vtf", fs::path("/in/a/b"));
  InputPaths::merge(paths, "/in/a/b/f.vtf", fs::path("/xx/yy"));  // as deep: the first stays
  InputPaths::merge(paths, "/in/a/b/f.vtf", std::nullopt);
  EXPECT_EQ(paths.begin()->base_directory, fs::path("/in/a"));
  InputPaths::merge(paths, "/in/g.vtf", fs::path("/in"));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(std::next(paths.begin())->path, fs::path("/in/g.vtf"));
}

// The map keeps its text in blocks and its index apart from the records: lookups must hold
// across index growth, a path longer than a block, a released index and removals.
TEST(InputPathMapStorage, ManyPathsStayUniqueAndOrderedThroughGrowthReleaseAndRemoval) {
  InputPathMap paths;
  const auto name = [](int i) {
    return "/tree/" + std::to_string(i % 37) + "/file_" + std::to_string(i) + ".vtf";
  };
  const std::string long_path = "/tree/" + std::string(70000, 'x') + ".vtf";
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) {
    InputPaths::merge(paths, name(i), std::nullopt);
    if (i == kCount / 2) InputPaths::merge(paths, long_path, fs::path("/tree"));
  }
  for (int i = 0; i < kCount; i += 7) InputPaths::merge(paths, name(i), fs::path("/tree"));
  ASSERT_EQ(paths.size(), std::size_t{kCount + 1});
  EXPECT_EQ(paths.path_text(kCount / 2 + 1), long_path);
  EXPECT_EQ(paths[kCount / 2 + 1].base_directory, fs::path("/tree"));
  EXPECT_EQ(paths[7].base_directory, fs::path("/tree"));
  EXPECT_EQ(paths[8].base_directory, std::nullopt);

  paths.release_index();
  EXPECT_TRUE(paths.contains(name(kCount - 1)));
  EXPECT_TRUE(paths.contains(long_path));
  EXPECT_FALSE(paths.contains("/tree/0/file_5000.vtf"));

  // Drops the long path and every odd-numbered file.
  paths.remove_if([](const InputPathEntry& entry) {
    return entry.path.native().size() > 1000 || entry.path.stem().native().back() % 2 != 0;
  });
  std::vector<std::string> left;
  for (const InputPathEntry& entry : paths) left.push_back(path_to_utf8(entry.path));
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; i += 2) expected.push_back(name(i));
  EXPECT_EQ(left, expected);
  EXPECT_FALSE(paths.contains(name(1)));
  EXPECT_FALSE(paths.contains(long_path));
  InputPaths::merge(paths, name(1), std::nullopt);  // removed paths can come back, at the end
  EXPECT_EQ(paths.path_text(paths.size() - 1), name(1));
  EXPECT_EQ(paths.size(), expected.size() + 1);
}

// A path is kept as its directory and its name: every way of cutting one must give it back
// whole, and paths that differ only in where the cut falls stay apart.
TEST(InputPathMapStorage, EveryPathComesBackWhole) {
  const std::vector<std::string> spellings = {"/",          "/a",        "/a/",      "/a/b.vtf",
                                              "/ab.vtf",    "/a/b/",     "name.vtf", "",
                                              "/a/b.vtf/c", "/a//b.vtf", "/a/b"};
  InputPathMap paths;
  for (const std::string& path : spellings) InputPaths::merge(paths, path, std::nullopt);
  for (const std::string& path : spellings) InputPaths::merge(paths, path, std::nullopt);
  ASSERT_EQ(paths.size(), spellings.size());
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    EXPECT_EQ(paths.path_text(i), spellings[i]);
    EXPECT_EQ(paths[i].path, fs::path(spellings[i]));
  }
}

}  // namespace
}  // namespace quarl
