// The conversion driver end to end: the built program on small synthetic trees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/image/io/support.hpp"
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

// Each test writes small VTF files into a scratch directory, runs the program on them through a
// shell command line, and checks the exit status, the text on standard error and the files left on
// disk. The fixture supplies a ready two-file tree, while the `DriverSetup` tests build their own.
// Runs within one test share a tree, so a later run sees the outputs of the earlier ones, and
// several expectations depend on that order. Listings are sorted before they are compared, so the
// order in which files are found or converted does not matter.
const std::string kNoFileWritten =
    "Warning: No file was written. Did you mean to use the --always-write option?\n";

void write_vtf(const fs::path& path, VtfImageFormat format = VtfImageFormat::dxt1,
               std::uint16_t frames = 1) {
  test::VtfBuilder builder;
  builder.format = format;
  builder.width = 16;
  builder.height = 8;
  // Each level halves both sides, so the three levels measure 16 x 8, 8 x 4 and 4 x 2. The raw
  // file sizes expected further down follow from these numbers.
  builder.num_mipmaps = 3;
  builder.num_frames = frames;
  // Callers name files in subdirectories that do not exist yet, so the parents have to be made
  // before the builder writes.
  fs::create_directories(path.parent_path());
  builder.write(path);
}

// Every regular file below `root` that is not an input, relative to it, sorted.
std::vector<std::string> outputs(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string extension = path_to_utf8(entry.path().extension());
    // Lower-casing lets `Wall.VTF` count as an input just like `rock.vtf`. The cast to unsigned
    // char is needed because `std::tolower` is undefined for negative values, which bytes of a
    // UTF-8 extension can have where char is signed.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (entry.is_regular_file() && extension != ".vtf") {
      found.push_back(testing_support::generic_utf8(fs::relative(entry.path(), root)));
    }
  }
  // Directory iteration has no specified order, so without the sort the comparisons with fixed
  // lists could fail at random.
  std::sort(found.begin(), found.end());
  return found;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own `tree_`
// and sees no outputs from another test.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    write_vtf(tree_.path() / "in" / "rock.vtf");
    // This second input differs from the first in three ways: it lies in a subdirectory, has an
    // upper-case extension and stores uncompressed 3-byte pixels.
    write_vtf(tree_.path() / "in" / "sub" / "Wall.VTF", VtfImageFormat::bgr888);
  }
  // The options are pasted into the command line as they are, so one string can carry several of
  // them. Callers must therefore quote paths and special characters themselves.
  ProgramRun run(const std::string& options) {
    return run_program("--no-progress " + options + " " + shell_quoted(in()));
  }
  fs::path in() const { return tree_.path() / "in"; }

  ScratchDirectory tree_;
};

TEST_F(Driver, ConvertsInPlaceThenKeepsWhatExists) {
  const auto first = run("");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(outputs(in()), (std::vector<std::string>{"rock.tiff", "sub/Wall.tiff"}));

  // Both outputs now exist, so this run has nothing to write. That counts as success, but it draws
  // the warning.
  const auto second = run("");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, kNoFileWritten);

  // The outputs still exist in each of these runs, yet none may print the warning: either the
  // files are written again, or the options ask for no writing or for a readback.
  for (const char* options :
       {"--always-write", "--no-write", "--readback", "--no-write --readback"}) {
    const auto again = run(options);
    EXPECT_EQ(again.status, 0) << options << ": " << again.err;
    EXPECT_EQ(again.err, "") << options;
  }
  EXPECT_EQ(outputs(in()), (std::vector<std::string>{"rock.tiff", "sub/Wall.tiff"}));
}

TEST_F(Driver, MirrorsTheInputTreeUnderTheOutputDirectory) {
  // The output directory is a sibling of `in`, not a child, so the two listings cannot mix.
  const fs::path out = tree_.directory("out");
  const auto result = run("-f png -o " + shell_quoted(out));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(outputs(out), (std::vector<std::string>{"rock.png", "sub/Wall.png"}));
  EXPECT_EQ(outputs(in()), std::vector<std::string>{});
}

TEST_F(Driver, AllMipmapsAndRawOutput) {
  // Two textures with three levels each give six files. Level 0 in the names is the largest.
  const auto result = run("--mipmaps --raw --readback --num-workers 1");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(outputs(in()), (std::vector<std::string>{"rock_mip0.raw", "rock_mip1.raw",
                                                     "rock_mip2.raw", "sub/Wall_mip0.raw",
                                                     "sub/Wall_mip1.raw", "sub/Wall_mip2.raw"}));
  EXPECT_EQ(fs::file_size(in() / "rock_mip0.raw"), 64u);  // 16 x 8 DXT1: 8 blocks of 8 bytes
  // Wall is BGR888 and its level 2 measures 4 x 2, so 8 pixels of 3 bytes make 24 bytes.
  EXPECT_EQ(fs::file_size(in() / "sub" / "Wall_mip2.raw"), 4u * 2u * 3u);
}

TEST_F(Driver, SkipFormatsWriteNothingAndSayNothing) {
  const auto result = run("-f skip -F skip");
  EXPECT_EQ(result.status, 0);
  // Nothing is written here either, but skipping was asked for, so the warning about no written
  // file must stay away.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(outputs(in()), std::vector<std::string>{});
}

TEST_F(Driver, AFailedFileIsReportedAndTheOthersGoOn) {
  const fs::path bad = in() / "bad.vtf";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // program starts.
  std::ofstream(bad) << "not a texture at all";
  const std::string expected_start =
      "Error while processing " + quoted_form(path_to_utf8(bad)) + ": ";

  const auto sequential = run("--num-workers 1");
  // One bad file is enough for status 1, although both good files are still converted.
  EXPECT_EQ(sequential.status, 1);
  EXPECT_EQ(outputs(in()), (std::vector<std::string>{"rock.tiff", "sub/Wall.tiff"}));
  EXPECT_TRUE(sequential.err.starts_with(expected_start)) << sequential.err;
  // The sequential report shows the format error under the parser error; the message ends
  // with the report's line end and echo's, so an empty line follows.
  const auto format_at = sequential.err.find("FormatError: /types/header_base/seq/0");
  const auto parser_at = sequential.err.find("ValueError: Parser error: /types/header_base/seq/0");
  EXPECT_NE(format_at, std::string::npos) << sequential.err;
  EXPECT_LT(format_at, parser_at);
  EXPECT_TRUE(sequential.err.ends_with("\n\n"));

  // The sequential run has already left its outputs, so `--always-write` makes the good files
  // convert again. With two workers the report carries only the parser error, without the format
  // error beneath it.
  const auto parallel = run("--always-write --num-workers 2");
  EXPECT_EQ(parallel.status, 1);
  EXPECT_TRUE(parallel.err.starts_with(expected_start + "ValueError: Parser error: "))
      << parallel.err;
  EXPECT_EQ(parallel.err.find("FormatError"), std::string::npos);
  // Counting the line ends rules out further lines, such as an underlying cause or a second
  // warning.
  EXPECT_EQ(std::count(parallel.err.begin(), parallel.err.end(), '\n'), 2);
}

TEST(DriverSetup, FailuresWhileBuildingTheRunConvertNothing) {
  ScratchDirectory tree;
  write_vtf(tree.path() / "a.vtf");
  const std::string input = shell_quoted(tree.path() / "a.vtf");
  // Each case is refused before any conversion. In the second, a minimum of 64 exceeds the maximum
  // of 32, and the message spells out the condition that did not hold.
  const struct {
    std::string options;
    std::string message;
  } cases[] = {
      {"-o " + shell_quoted(tree.path()) + " -O " + shell_quoted(tree.path() / "x.tiff"),
       "ValueError: Output file and directory is mutually exclusive\n"},
      {"--min-resolution 64 --max-resolution 32",
       "ValueError: Unordered resolutions: min = 64 <= max = 32\n"},
      {"-f t-ga", "ValueError: Invalid format: t-ga\n"},
  };
  for (const auto& c : cases) {
    const auto result = run_program("--no-progress " + c.options + " " + input);
    EXPECT_EQ(result.status, 1) << c.options;
    // Only the end of the error text is compared, so other text may come before the message.
    EXPECT_TRUE(result.err.ends_with(c.message)) << c.options << ": " << result.err;
    EXPECT_EQ(tree.entries(), std::vector<std::string>{"a.vtf"}) << c.options;
  }
}

TEST(DriverSetup, CompressionWarningOncePerDistinctFormatText) {
  ScratchDirectory tree;
  write_vtf(tree.path() / "a.vtf");
  const std::string input = shell_quoted(tree.path() / "a.vtf");
  const std::string warning = "Warning: Format tif does not support compression control.\n";
  // The single quotes keep the shell from reading the bar as a pipe. Both alternatives have the
  // same text, so one warning covers them.
  const auto same = run_program("--no-progress --compress -f 'tif|tif' -F skip " + input);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.err, warning);
  // `tif` and `TIF` differ as text, so each gets its own warning, in the order given.
  // `--always-write` is there because the first run has already made its output.
  const auto cases =
      run_program("--no-progress --always-write --no-compress -f 'tif|TIF' -F skip " + input);
  EXPECT_EQ(cases.err, warning + "Warning: Format TIF does not support compression control.\n");
  EXPECT_TRUE(fs::exists(tree.path() / "a.tif"));
}

// An error that leaves the user stuck is followed by one line that says how to get on, once a run.
TEST(DriverSetup, StuckErrorsEndWithAHintOnce) {
  ScratchDirectory tree;
  write_vtf(tree.path() / "anim" / "a.vtf", VtfImageFormat::bgr888, 3);
  write_vtf(tree.path() / "anim" / "b.vtf", VtfImageFormat::bgr888, 3);
  write_vtf(tree.path() / "hdr" / "sky_hdr.vtf", VtfImageFormat::bgra8888);
  // Counts the places where `piece` starts, moving on by one character, so overlapping matches
  // count too: "aa" is found twice in "aaa", at 0 and at 1.
  const auto count = [](const std::string& text, const std::string& piece) {
    std::size_t found = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      ++found;
    }
    return found;
  };

  // Both files hold three frames and fail in the same way, so the error must appear twice while
  // the hint appears once.
  const auto animations = run_program("--no-progress -f tga " + shell_quoted(tree.path() / "anim"));
  EXPECT_EQ(animations.status, 1);
  EXPECT_EQ(count(animations.err, "ValueError: Format tga holds one image, got 3 frames\n"), 2u)
      << animations.err;
  EXPECT_EQ(count(animations.err,
                  "hint: use -f 'tga|apng' (quoted, so that the shell keeps the "
                  "|) to write animations as APNG, or --no-animate"),
            1u)
      << animations.err;

  const auto hdr = run_program("--no-progress -F png " + shell_quoted(tree.path() / "hdr"));
  EXPECT_EQ(hdr.status, 1);
  EXPECT_NE(hdr.err.find("Format png cannot hold float"), std::string::npos) << hdr.err;
  // The line end at the front of the searched text makes sure that the hint starts on a line of
  // its own.
  EXPECT_NE(hdr.err.find("\nhint: use --hdr-to-ldr to write HDR images as clipped 8-bit sRGB, "
                         "or -F exr to keep them as OpenEXR\n"),
            std::string::npos)
      << hdr.err;

  const auto unknown = run_program("--no-progress -f xyz " + shell_quoted(tree.path() / "hdr"));
  EXPECT_EQ(unknown.status, 1);
  // The text stops after a comma within the list, so formats that follow `tiff` are not pinned
  // down.
  EXPECT_NE(unknown.err.find("ValueError: Unknown image format: xyz\nhint: quarl writes these "
                             "formats: apng, exr, png, targa, tga, tiff, "),
            std::string::npos)
      << unknown.err;
}

// A missing output directory is made, with its parents, as the outputs are written.
TEST(DriverSetup, AMissingOutputDirectoryIsMade) {
  ScratchDirectory tree;
  write_vtf(tree.path() / "in" / "sub" / "a.vtf");
  // Neither of these two levels exists yet, and nor does the mirrored `sub` below them.
  const fs::path out = tree.path() / "new" / "deeper";
  const auto run =
      run_program("--no-progress -o " + shell_quoted(out) + " " + shell_quoted(tree.path() / "in"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(out / "sub" / "a.tiff"));
}

// A directory without textures is most likely the wrong one: a success, with a warning.
TEST(DriverSetup, ADirectoryWithoutTexturesIsASuccessWithAWarning) {
  ScratchDirectory tree;
  // The directory exists and is not empty, but it holds no texture, which is the situation the
  // warning is for.
  tree.file("empty/notes.txt");
  write_vtf(tree.path() / "full" / "a.vtf");
  const auto result = run_program("--no-progress " + shell_quoted(tree.path() / "empty") + " " +
                                  shell_quoted(tree.path() / "full"));
  EXPECT_EQ(result.status, 0);
  // Exact equality also shows that the second directory, which does hold a texture, adds no
  // message.
  EXPECT_EQ(result.err, "Warning: No VTF file was found in " +
                            quoted_form(path_to_utf8(tree.path() / "empty")) + "\n");
}

TEST(DriverSetup, AnimationsGoToTheMultiImageFormat) {
  ScratchDirectory tree;
  write_vtf(tree.path() / "anim.vtf", VtfImageFormat::rgba8888, 3);
  const std::string input = shell_quoted(tree.path() / "anim.vtf");
  // Three frames skip the `tiff` alternative, although it comes first, and go to `apng`.
  EXPECT_EQ(run_program("--no-progress -f 'tiff|apng|png' " + input).status, 0);
  EXPECT_EQ(tree.entries(), (std::vector<std::string>{"anim.apng", "anim.vtf"}));
  const auto frames = run_program("--no-progress --no-animate -f tga " + input);
  EXPECT_EQ(frames.status, 0) << frames.err;
  // Without animation each frame becomes its own file with a three-digit number from 000. The APNG
  // is left over from the run before.
  EXPECT_EQ(tree.entries(), (std::vector<std::string>{"anim.apng", "anim.vtf", "anim000.tga",
                                                      "anim001.tga", "anim002.tga"}));
}

// A cube map converts to one image per face, named with the face suffixes. From 7.1 to 7.4,
// first_frame 255 or 65535 (the mark of community writers) means six faces; any other value adds
// the sphere map as a seventh.
TEST(DriverSetup, CubeMapsGiveOneImagePerFace) {
  struct Case {
    std::uint32_t minor;
    std::uint16_t first_frame;
    std::vector<std::string> faces;
  };
  // The order is that of the stored faces, not alphabetical: the position of a suffix is used
  // below as the face index into the builder's data.
  const std::vector<std::string> six = {"rt", "lf", "bk", "ft", "up", "dn"};
  std::vector<std::string> seven = six;
  seven.push_back("sph");
  // The last case lies beyond 7.4, so a `first_frame` of 0 adds no sphere map there, while the
  // same value in 7.2 does.
  for (const Case& c : {Case{4, 0xFFFF, six}, Case{1, 0xFFFF, six}, Case{2, 255, six},
                        Case{2, 0, seven}, Case{5, 0, six}}) {
    SCOPED_TRACE("7." + std::to_string(c.minor) + " first_frame " + std::to_string(c.first_frame));
    ScratchDirectory tree;
    test::VtfBuilder builder;
    builder.minor = c.minor;
    builder.envmap = true;
    builder.first_frame = c.first_frame;
    builder.width = 4;
    builder.height = 4;
    builder.num_mipmaps = 2;
    builder.format = VtfImageFormat::rgb888;
    // Exactly the faces expected: a reader that wants one more runs past the end of the data.
    builder.stored_faces = static_cast<std::uint32_t>(c.faces.size());
    builder.write(tree.path() / "sky.vtf");

    const auto result = run_program("--no-progress --readback " + shell_quoted(tree.path()));
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> expected;
    for (const auto& face : c.faces) expected.push_back("sky" + face + ".tiff");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outputs(tree.path()), expected);
    // The last face's file holds the last stored image of the full-size level.
    const auto last = static_cast<std::uint32_t>(c.faces.size() - 1);
    const auto stored =
        io_test::read_independently(tree.path() / ("sky" + c.faces[last] + ".tiff"));
    // Stops the test here if the count is wrong, since the next lines read `stored[0]`.
    ASSERT_EQ(stored.size(), 1u);
    // The builder has two levels and index 1 is the full-size one, the reverse of the numbering in
    // the output file names. The 4 x 4 RGB image gives 48 bytes, compared as unscaled sample
    // values.
    const Bytes bytes = builder.image({.mipmap = 1, .face = last});
    EXPECT_EQ(stored[0].samples, std::vector<double>(bytes.begin(), bytes.end()));
  }
}

// A file that yields no image at all converts nothing; a warning names it and the run succeeds.
TEST(DriverSetup, AFileWithoutAnyImageIsNamedInAWarning) {
  struct Case {
    std::string name;
    std::function<void(test::VtfBuilder&)> change;
  };
  const Case cases[] = {
      {"no_frames", [](test::VtfBuilder& b) { b.num_frames = 0; }},
      {"no_mipmaps", [](test::VtfBuilder& b) { b.num_mipmaps = 0; }},
      {"format_none", [](test::VtfBuilder& b) { b.format = VtfImageFormat::none; }},
      {"no_high_res_entry",
       [](test::VtfBuilder& b) {
         b.minor = 4;
         // An explicitly empty resource list leaves the file without an entry for its main image.
         b.resources = std::vector<test::VtfBuilderResource>{};
       }},
  };
  for (const Case& c : cases) {
    ScratchDirectory tree;
    test::VtfBuilder builder;
    c.change(builder);
    const fs::path empty = tree.path() / (c.name + ".vtf");
    builder.write(empty);
    // The ordinary file shows that the run carries on after the empty one, and its output keeps
    // the warning about no written file away.
    write_vtf(tree.path() / "full.vtf");
    const auto result = run_program("--no-progress --num-workers 1 " + shell_quoted(empty) + " " +
                                    shell_quoted(tree.path() / "full.vtf"));
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.err, "Warning: " + quoted_form(path_to_utf8(empty)) + " holds no image.\n")
        << c.name;
    std::vector<std::string> expected{c.name + ".vtf", "full.tiff", "full.vtf"};
    // The place of the case's name varies: `format_none.vtf` sorts before `full.tiff`, but
    // `no_frames.vtf` sorts after `full.vtf`.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree.entries(), expected) << c.name;
  }
}

// A name outside every legacy code page, converted in parallel with an ASCII one and named in
// the error of a file that fails, unchanged.
TEST(DriverSetup, NonAsciiFileNamesAreConvertedAndShownAsTheyAre) {
  ScratchDirectory tree;
  // The u8 literal builds the path from UTF-8, whatever the narrow encoding of the system is.
  const fs::path unicode = tree.path() / fs::path(u8"tëxture_кубик.vtf");
  write_vtf(unicode);
  write_vtf(tree.path() / "plain.vtf");
  const fs::path broken = tree.path() / fs::path(u8"брак.vtf");
  std::ofstream(broken) << "not a texture";
  const auto result =
      run_program("--no-progress --num-workers 2 -f png " + shell_quoted(tree.path()));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(fs::is_regular_file(tree.path() / fs::path(u8"tëxture_кубик.png")));
  EXPECT_TRUE(fs::is_regular_file(tree.path() / "plain.png"));
  // Quoted: backslashes (Windows separators) doubled, every other character as it is.
  std::string quoted;
  // The expected text is built by hand here instead of with `quoted_form`, so the check does not
  // depend on the helper that the other tests use for quoting.
  for (char8_t c : broken.u8string()) quoted += c == u8'\\' ? "\\\\" : std::string(1, char(c));
  EXPECT_THAT(result.err, testing::HasSubstr("Error while processing '" + quoted + "': "));
}

}  // namespace
}  // namespace quarl
