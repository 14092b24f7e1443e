/*
 * Checks how a command line turns into either the settings of a run or an exit status. The table
 * cases pass a list of words to parse_command_line and look at the variant it returns: an accepted
 * line yields MainArguments and prints nothing, a rejected one yields the usage status with its
 * message on the error stream, and an informational option yields 0 with its text on the output
 * stream. Each table is driven by one parameterized test body, so a further case is one more table
 * entry. The remaining tests hold the help page against the option table, pin the layout of the
 * credits, and run the program itself for its status and streams.
 */
#include "quarl/cli/command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/cli/params.hpp"
#include "quarl/cli/slice.hpp"
#include "quarl/terminal/style.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::ScratchDirectory;

// Every test runs in a scratch directory holding a.vtf, b.vtf, dir/, -dash.vtf, an archive
// pak01_dir.vpk with its part pak01_000.vpk, and solo_000.vpk, which has no "_dir.vpk".
class CommandLineTest {
 protected:
  // The scratch directory is entered first because the cases name their files by bare relative
  // paths, and the parser checks those paths for existence. A file added here can change the
  // outcome of cases that rely on a missing one, such as nope.vtf or out.png.
  CommandLineTest() {
    scratch_.enter();
    scratch_.file("a.vtf");
    scratch_.file("b.vtf");
    scratch_.file("-dash.vtf");
    scratch_.directory("dir");
    scratch_.file("pak01_dir.vpk");
    scratch_.file("pak01_000.vpk");
    scratch_.file("solo_000.vpk");
  }

  // Leaves what was printed in `out_` and `err_`. googletest builds a new fixture object for each
  // test, so both start empty and can be compared whole after one call.
  ParseOutcome parse(const std::vector<std::string>& args) {
    return parse_command_line(args, out_, err_);
  }

  ScratchDirectory scratch_;
  // String streams stand in for the two standard streams, so a test can tell normal output from
  // error output and see that one of them stayed empty.
  std::ostringstream out_;
  std::ostringstream err_;
};

// `name` becomes part of the test's name, so it has to be unique in its table and made of letters,
// digits or underscores. `check` gets the parsed arguments once the outcome is known to be an
// acceptance.
struct AcceptedCase {
  std::string name;
  std::vector<std::string> args;
  std::function<void(const MainArguments&)> check;
};

// CommandLineTest is no googletest fixture by itself; TestWithParam brings in testing::Test and
// GetParam. As the first base, CommandLineTest is constructed first, so the files exist before the
// test body runs.
class CommandLineAccepts : public CommandLineTest, public testing::TestWithParam<AcceptedCase> {};

TEST_P(CommandLineAccepts, AndDeliversTheValue) {
  ParseOutcome outcome = parse(GetParam().args);
  // Has to be an ASSERT: it leaves the test on a rejected line, where std::get below would throw.
  // The parser's own message is shown as the reason.
  ASSERT_TRUE(std::holds_alternative<MainArguments>(outcome)) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  GetParam().check(std::get<MainArguments>(outcome));
}

using Paths = std::vector<std::filesystem::path>;

// The lambda at the end of the table names each test after its case instead of its index, so a
// failure report points to the entry.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineAccepts,
    testing::Values(
        AcceptedCase{"NothingButPaths",
                     {"a.vtf", "dir", "b.vtf"},
                     [](const MainArguments& a) {
                       EXPECT_EQ(a.paths, (Paths{"a.vtf", "dir", "b.vtf"}));
                       // Values with a declared default stay absent for main to fill in.
                       EXPECT_FALSE(a.output_directory || a.output_file || a.ldr_format ||
                                    a.hdr_format || a.dynamic_range || a.min_resolution ||
                                    a.max_resolution || a.frames || a.faces || a.slices ||
                                    a.animate || a.fps || a.overbright_factor || a.compress ||
                                    a.write || a.readback || a.num_workers);
                       // These flags have no off form, so there is no third state to keep: not
                       // given simply means false.
                       for (const auto flag : {a.mipmaps, a.closest_resolution, a.separate_channels,
                                               a.hdr_to_ldr, a.low_res_img, a.raw, a.no_progress}) {
                         EXPECT_EQ(flag, false);
                       }
                     }},
        AcceptedCase{"PathsAfterDoubleDash",
                     {"-m", "--", "-dash.vtf", "a.vtf"},
                     [](const MainArguments& a) {
                       // After `--` a word with a leading dash is a path, while the `-m` before it
                       // still counts as an option. The same name without `--` is among the
                       // rejected lines.
                       EXPECT_EQ(a.paths, (Paths{"-dash.vtf", "a.vtf"}));
                       EXPECT_EQ(a.mipmaps, true);
                     }},
        AcceptedCase{"PathsAmongOptions",
                     {"a.vtf", "-m", "b.vtf"},
                     [](const MainArguments& a) {
                       // An option between two paths neither ends the list of paths nor changes
                       // their order.
                       EXPECT_EQ(a.paths, (Paths{"a.vtf", "b.vtf"}));
                     }},
        AcceptedCase{"AllFlags",
                     {"--raw", "-m", "--low-res-img", "--closest-resolution", "--hdr-to-ldr",
                      "--separate-channels", "--no-progress", "a.vtf"},
                     [](const MainArguments& a) {
                       // The same seven flags as in the case without options, now given in another
                       // order and partly in short form.
                       for (const auto flag : {a.mipmaps, a.closest_resolution, a.separate_channels,
                                               a.hdr_to_ldr, a.low_res_img, a.raw, a.no_progress}) {
                         EXPECT_EQ(flag, true);
                       }
                     }},
        AcceptedCase{"PairedFlagsOffForms",
                     {"--no-animate", "--no-compress", "--no-write", "--no-readback", "a.vtf"},
                     [](const MainArguments& a) {
                       // An off form stores false, which differs from absent: comparing an empty
                       // optional with false would fail.
                       EXPECT_EQ(a.animate, false);
                       EXPECT_EQ(a.compress, false);
                       EXPECT_EQ(a.write, false);
                       EXPECT_EQ(a.readback, false);
                     }},
        AcceptedCase{"PairedFlagsOnForms",
                     {"--animate", "--compress", "--always-write", "--readback", "a.vtf"},
                     [](const MainArguments& a) {
                       // The on form of `write` is spelled `--always-write`, so its two forms are
                       // not simply a name with and without `no-`.
                       EXPECT_EQ(a.animate, true);
                       EXPECT_EQ(a.compress, true);
                       EXPECT_EQ(a.write, true);
                       EXPECT_EQ(a.readback, true);
                     }},
        AcceptedCase{"PairedFlagLastFormWins",
                     {"--no-write", "--always-write", "--animate", "--no-animate", "a.vtf"},
                     [](const MainArguments& a) {
                       // One pair ends with its on form and the other with its off form, so
                       // neither a fixed preference for on nor one for off could pass.
                       EXPECT_EQ(a.write, true);
                       EXPECT_EQ(a.animate, false);
                     }},
        AcceptedCase{
            "Integers",
            {"--min-resolution", "1", "--max-resolution=4096", "--num-workers", "3", "a.vtf"},
            [](const MainArguments& a) {
              // A value may follow as the next word or after an equals sign; the line mixes both.
              // 1 is the lowest resolution accepted, as the rejected 0 with its range x>=1 shows.
              EXPECT_EQ(a.min_resolution, 1);
              EXPECT_EQ(a.max_resolution, 4096);
              EXPECT_EQ(a.num_workers, 3);
            }},
        // An output file's extension chooses the format of every image written into it.
        AcceptedCase{"OutputFileExtensionChoosesTheFormats",
                     {"-O", "out/sky.PNG", "a.vtf"},
                     [](const MainArguments& a) {
                       // The upper-case extension comes out as the lower-case format name, in both
                       // fields. The directory `out` is not in the scratch directory, and the line
                       // is accepted all the same.
                       EXPECT_EQ(a.ldr_format, "png");
                       EXPECT_EQ(a.hdr_format, "png");
                     }},
        AcceptedCase{"OutputFileTifIsTiff",
                     {"-O", "x.tif", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.hdr_format, "tiff"); }},
        // BMP: the general writer has it on every build (the Windows one has no JPEG).
        AcceptedCase{"OutputFileOfTheGeneralWriter",
                     {"-O", "x.bmp", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.ldr_format, "bmp"); }},
        AcceptedCase{"OutputFileFormatGivenThatAgrees",
                     {"-O", "x.tiff", "-f", "TIF|apng", "a.vtf"},
                     [](const MainArguments& a) {
                       // A format that was given keeps its text as typed, here `TIF|apng`; it
                       // agrees because one of its names, whatever its case, means the file's
                       // format. The HDR format was not given and is filled from the extension
                       // `.tiff`.
                       EXPECT_EQ(a.ldr_format, "TIF|apng");
                       EXPECT_EQ(a.hdr_format, "tiff");
                     }},
        AcceptedCase{"OutputFileOfRawData",
                     {"-O", "x.raw", "--raw", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_FALSE(a.ldr_format || a.hdr_format); }},
        // A missing output directory is made as outputs are written into it.
        AcceptedCase{"OutputDirectoryMissing",
                     {"-o", "nowhere/deeper", "a.vtf"},
                     [](const MainArguments& a) {
                       EXPECT_EQ(a.output_directory, std::filesystem::path("nowhere/deeper"));
                     }},
        AcceptedCase{"FpsZero",
                     {"--fps", "0", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.fps, 0); }},
        AcceptedCase{"FpsLarge",
                     {"--fps", "1000000", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.fps, 1000000); }},
        AcceptedCase{"OverbrightFactor",
                     {"--overbright-factor", "0.5", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.overbright_factor, 0.5); }},
        AcceptedCase{"NumWorkersAtTheCap",
                     {"--num-workers", "256", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.num_workers, 256); }},
        AcceptedCase{
            "DynamicRangeAnyCase",
            {"--dynamic-range", "HDR", "a.vtf"},
            [](const MainArguments& a) { EXPECT_EQ(a.dynamic_range, ImageDynamicRange::hdr); }},
        AcceptedCase{
            "DynamicRangeLdr",
            {"--dynamic-range=lDr", "a.vtf"},
            [](const MainArguments& a) { EXPECT_EQ(a.dynamic_range, ImageDynamicRange::ldr); }},
        AcceptedCase{"Formats",
                     {"-f", "png|apng|tga", "--hdr-format", "skip", "a.vtf"},
                     [](const MainArguments& a) {
                       // The alternatives stay one unsplit string. Without an output file the
                       // names are not checked at this stage, which is why `--version` can pass as
                       // a format in the last case of this table.
                       EXPECT_EQ(a.ldr_format, "png|apng|tga");
                       EXPECT_EQ(a.hdr_format, "skip");
                     }},
        AcceptedCase{"LastValueWins",
                     {"-F", "exr", "-F", "tiff", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.hdr_format, "tiff"); }},
        AcceptedCase{"Slices",
                     {"--frames", "-1", "--faces", "::2", "--slices=1:", "a.vtf"},
                     [](const MainArguments& a) {
                       // Three different slices show that each option reaches its own field. The
                       // `-1` after `--frames` begins with a dash and is still taken as its value,
                       // not as an option.
                       EXPECT_EQ(a.frames, parse_slice("-1"));
                       EXPECT_EQ(a.faces, parse_slice("::2"));
                       EXPECT_EQ(a.slices, parse_slice("1:"));
                     }},
        AcceptedCase{"OutputDirectory",
                     {"-o", "dir", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.output_directory, "dir"); }},
        AcceptedCase{"OutputFileNeedNotExist",
                     {"--output-file", "new/out.png", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.output_file, "new/out.png"); }},
        // A shell pattern names the parts beside their archive; a name that merely ends in
        // digits is an archive of its own.
        AcceptedCase{"ArchivePartsBesideTheirDirFile",
                     {"pak01_000.vpk", "./pak01_dir.vpk", "solo_000.vpk"},
                     [](const MainArguments& a) { EXPECT_EQ(a.paths.size(), 3u); }},
        AcceptedCase{"ValueThatLooksLikeAnInfoOption",
                     {"-f", "--version", "a.vtf"},
                     [](const MainArguments& a) { EXPECT_EQ(a.ldr_format, "--version"); }}),
    [](const auto& info) { return info.param.name; });

// `message` is a fragment of the expected error text; it may be as short as the option's name
// where the rest of the wording does not matter.
struct RejectedCase {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

class CommandLineRejects : public CommandLineTest, public testing::TestWithParam<RejectedCase> {};

// A rejected line gives a status instead of arguments, and the usage text goes to the error
// stream, so the output stream stays empty for whatever reads it.
TEST_P(CommandLineRejects, WithAUsageErrorNamingTheOption) {
  const ParseOutcome outcome = parse(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<int>(outcome));
  EXPECT_EQ(std::get<int>(outcome), kUsageErrorStatus);
  EXPECT_EQ(out_.str(), "");
  const std::string err = err_.str();
  EXPECT_TRUE(err.starts_with("Usage: quarl [OPTIONS] [--] PATH...\n")) << err;
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
  // The byte 0x1b starts a terminal style sequence. A string stream is no terminal, so the message
  // has to arrive unstyled.
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

// The numbers sit at the edges of types. 2147483648 is 2^31, which narrowed to a 32-bit int is
// negative; 4294967297 is 2^32 + 1, which narrows to 1 and would look valid. 99999999999999999999
// is above 2^64, so it is reported as no integer rather than as out of range. 1e39 is finite as a
// double but above the largest float, about 3.4e38. `1:x:0:4` has a bad integer, a zero step and a
// value too many; the bad integer is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineRejects,
    testing::Values(
        RejectedCase{"OptionsWithoutPath", {"-m", "--fps", "3"}, "PATH is required"},
        RejectedCase{"MissingPath", {"a.vtf", "nope.vtf"}, "PATH: Path 'nope.vtf' does not exist."},
        RejectedCase{"DashPathWithoutDoubleDash", {"-dash.vtf"}, "-dash.vtf"},
        RejectedCase{"UnknownOption", {"--bogus", "a.vtf"}, "--bogus"},
        RejectedCase{"MinResolutionZero",
                     {"--min-resolution", "0", "a.vtf"},
                     "--min-resolution: 0 is not in the range x>=1."},
        RejectedCase{"MaxResolutionNegative",
                     {"--max-resolution", "-3", "a.vtf"},
                     "--max-resolution: -3 is not in the range x>=1."},
        RejectedCase{"NumWorkersZero", {"--num-workers=0", "a.vtf"}, "--num-workers: 0 is not"},
        // Every count a pool would not start, including those that do not fit an int (once
        // narrowed to negative numbers or to 1) and those past 64 bits.
        RejectedCase{"NumWorkersAboveTheCap",
                     {"--num-workers", "257", "a.vtf"},
                     "--num-workers: 257 is not in the range 1<=x<=256."},
        RejectedCase{"NumWorkersPastInt",
                     {"--num-workers", "2147483648", "a.vtf"},
                     "2147483648 is not in the range 1<=x<=256."},
        RejectedCase{"NumWorkersWrappingToOne",
                     {"--num-workers", "4294967297", "a.vtf"},
                     "4294967297 is not in the range 1<=x<=256."},
        RejectedCase{"NumWorkersPast64Bits",
                     {"--num-workers", "99999999999999999999", "a.vtf"},
                     "'99999999999999999999' is not a valid integer."},
        // Values the run would refuse for every file are refused before any file is touched.
        RejectedCase{
            "FpsNegative", {"--fps", "-1", "a.vtf"}, "--fps: -1 is not in the range x>=0."},
        RejectedCase{"OverbrightNaN",
                     {"--overbright-factor", "nan", "a.vtf"},
                     "--overbright-factor: 'nan' is not a positive finite number."},
        RejectedCase{"OverbrightInfinite",
                     {"--overbright-factor", "-inf", "a.vtf"},
                     "'-inf' is not a positive finite number."},
        RejectedCase{"OverbrightZero",
                     {"--overbright-factor", "0", "a.vtf"},
                     "'0' is not a positive finite number."},
        RejectedCase{"OverbrightNegative",
                     {"--overbright-factor=-0.5", "a.vtf"},
                     "'-0.5' is not a positive finite number."},
        RejectedCase{"OverbrightPastSinglePrecision",
                     {"--overbright-factor", "1e39", "a.vtf"},
                     "'1e39' is not a positive finite number."},
        RejectedCase{
            "FpsNotANumber", {"--fps", "5fps", "a.vtf"}, "--fps: '5fps' is not a valid integer."},
        RejectedCase{"FpsFraction", {"--fps", "2.5", "a.vtf"}, "'2.5' is not a valid integer."},
        RejectedCase{"OverbrightNotANumber",
                     {"--overbright-factor", "x", "a.vtf"},
                     "--overbright-factor: 'x' is not a valid float."},
        RejectedCase{"DynamicRangeChoice",
                     {"--dynamic-range", "sdr", "a.vtf"},
                     "--dynamic-range: 'sdr' is not one of 'ldr', 'hdr'."},
        RejectedCase{"OutputDirectoryIsAFile",
                     {"--output-dir", "b.vtf", "a.vtf"},
                     "Directory 'b.vtf' is a file."},
        RejectedCase{"OutputFileFormatDisagrees",
                     {"-O", "x.png", "-f", "tiff", "a.vtf"},
                     "--output-file: File 'x.png' is a png file, but --ldr-format is 'tiff'."},
        RejectedCase{"OutputFileHdrFormatDisagrees",
                     {"-O", "x.png", "-F", "exr", "a.vtf"},
                     "File 'x.png' is a png file, but --hdr-format is 'exr'."},
        RejectedCase{"OutputFileExtensionOfNoFormat",
                     {"-O", "x.xyz", "a.vtf"},
                     "File 'x.xyz': no image format quarl writes has the extension '.xyz'."},
        RejectedCase{"OutputFileWithoutExtension",
                     {"-O", "sky", "a.vtf"},
                     "File 'sky' has no extension that names its format"},
        // A second path that names an image was most likely meant as the output file.
        RejectedCase{
            "MissingPathThatNamesAnImage",
            {"a.vtf", "out.png"},
            "Path 'out.png' does not exist.\nhint: to name the output file, use -O 'out.png'"},
        RejectedCase{"OutputFileIsADirectory",
                     {"-O", "dir", "a.vtf"},
                     "--output-file: File 'dir' is a directory."},
        RejectedCase{"EmptyFrames", {"--frames", "", "a.vtf"}, "--frames: Index is empty."},
        RejectedCase{"ZeroStep", {"--faces", "1:2:0", "a.vtf"}, "Slice step cannot be zero."},
        RejectedCase{
            "BadSliceInteger", {"--slices", "a:2", "a.vtf"}, "'a' is not a valid integer."},
        RejectedCase{"TooManySliceValues",
                     {"--frames", "1:2:3:4", "a.vtf"},
                     "Too many values in '1:2:3:4'."},
        RejectedCase{"BadIntegerBeforeCount",
                     {"--frames", "1:x:0:4", "a.vtf"},
                     "'x' is not a valid integer."},
        RejectedCase{"FlagWithValue", {"--mipmaps=false", "a.vtf"}, "mipmaps"},
        RejectedCase{"ValueMissing", {"a.vtf", "--fps"}, "--fps"},
        RejectedCase{"ArchivePartAlone",
                     {"a.vtf", "pak01_000.vpk"},
                     "PATH: 'pak01_000.vpk' is a numbered part of a VPK archive: give "
                     "'pak01_dir.vpk' instead"}),
    [](const auto& info) { return info.param.name; });

enum class Info { help, version, credits };

// `shows` selects the text that the output stream must hold; the status is 0 and the error stream
// empty in each case.
struct InfoCase {
  std::string name;
  std::vector<std::string> args;
  Info shows;
};

class CommandLineInfo : public CommandLineTest, public testing::TestWithParam<InfoCase> {};

// An informational option wins even when the words before it are wrong: a missing path, an unknown
// option or a bad value leaves no trace in the status or on the error stream.
TEST_P(CommandLineInfo, WinsOverEverythingElse) {
  const ParseOutcome outcome = parse(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<int>(outcome)) << err_.str();
  EXPECT_EQ(std::get<int>(outcome), 0);
  EXPECT_EQ(err_.str(), "");
  switch (GetParam().shows) {
    case Info::help:
      EXPECT_TRUE(out_.str().starts_with("Usage: quarl [OPTIONS] [--] PATH...\n")) << out_.str();
      // help_page() carries styles, but a string stream gets plain text, so the styles are
      // stripped before the two are compared.
      EXPECT_EQ(out_.str(), strip_styles(help_page()));
      break;
    case Info::version:
      // The version is written out here and again in the Program test; both change with a release.
      EXPECT_EQ(out_.str(), "5.0.0\n");
      break;
    case Info::credits:
      // credits_text() has no final line break, as the Credits test requires, so the command adds
      // one when it prints.
      EXPECT_EQ(out_.str(), std::string(credits_text()) + "\n");
      break;
  }
}

// An empty line shows the help, whereas options without a path are an error. `-mh` finds `-h`
// inside a cluster of short options, and of two informational options the first one given is
// shown. As the value of another option, as in `-f --version` above, such a word has no effect of
// its own.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineInfo,
    testing::Values(InfoCase{"NoArgumentsAtAll", {}, Info::help},
                    InfoCase{"Help", {"--help"}, Info::help},
                    InfoCase{"ShortHelpInACluster", {"-mh"}, Info::help},
                    InfoCase{"HelpWithBadOptions", {"--fps", "x", "--bogus", "-h"}, Info::help},
                    InfoCase{"VersionWithoutPath", {"--version"}, Info::version},
                    InfoCase{"VersionWithMissingPath", {"nope.vtf", "--version"}, Info::version},
                    InfoCase{"CreditsWithoutPath", {"--credits"}, Info::credits},
                    InfoCase{
                        "CreditsWithBadValue", {"--frames", "::0", "--credits"}, Info::credits},
                    InfoCase{"FirstOneGiven", {"--credits", "--version"}, Info::credits}),
    [](const auto& info) { return info.param.name; });

// Works from command_params(), so an option added to the table is covered without a change here.
TEST(HelpPage, ListsEveryOptionInTableOrderWithItsHelp) {
  const std::string page = strip_styles(help_page());
  // The option rows with each help text on one line: continuation lines are deeply indented.
  std::string rows;
  // Undoes the line wrapping, so that a help text can be found as one string. compare() near the
  // end of the page sees fewer than 9 characters and simply does not match.
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 9, "\n" + std::string(8, ' ')) == 0) {
      rows += ' ';
      // Moves to the last space of the indentation, and the loop's ++i then lands on the text.
      // With the line break at 10 and ten spaces at 11 to 20, the search gives 21 and i becomes
      // 20. If nothing but spaces follows, npos - 1 is stepped to npos and the loop ends.
      i = page.find_first_not_of(' ', i + 1) - 1;
    } else {
      rows += page[i];
    }
  }
  // Where the previous option was found. Each search starts from here, so an option listed before
  // its predecessor in the table is not found.
  std::size_t position = 0;
  for (const Param& param : command_params()) {
    // The paths are an argument, not an option, and have no option row to look for.
    if (param.kind == ParamKind::paths) continue;
    // The first of the comma-separated names. With a single name, find() gives npos and substr()
    // takes the whole string.
    const std::string name(param.names.substr(0, param.names.find(',')));
    // The leading space ties the match to the start of a name, so the tail of a longer word does
    // not count.
    const std::size_t found = rows.find(" " + name, position);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    EXPECT_NE(rows.find(std::string(param.help), found), std::string::npos) << name;
    if (!param.off_names.empty()) {
      // A paired flag shows both forms in one row, divided by a slash.
      EXPECT_NE(rows.find(name + " / " + std::string(param.off_names)), std::string::npos);
    }
    position = found;
  }
  // These are looked up in `page`, not in `rows`: several contain line breaks and indentation that
  // the joining above would alter.
  for (const char* text :
       {"  Convert Valve Texture Format files into standard image files.\n",
        "notation:\n  https://", "sphere map (6).\n", "--fps INTEGER", "[default: tiff|apng]",
        "[default: 16.0]", "\n\n  Image decoding (not used with --raw)\n",
        "--frames INDEX|[START]:[STOP][:STEP]"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
}

TEST(Credits, TitleRightsLinksAndThreeLicenceParagraphs) {
  std::vector<std::string> lines;
  std::istringstream stream{std::string(credits_text())};
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // An ASSERT, since the fixed indices below would read past the end of a shorter list.
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(lines[0], "quarl - Valve Texture Format Converter");
  EXPECT_NE(lines[1].find("Copyright"), std::string::npos);
  EXPECT_EQ(lines[2], "");
  for (int i = 3; i < 6; ++i) EXPECT_NE(lines[i].find("https://"), std::string::npos) << i;
  EXPECT_EQ(lines[6], "");
  EXPECT_NE(lines[7], "");
  EXPECT_NE(lines.back(), "");
  // Checked on the text itself: getline gives no extra empty line for a final line break, so
  // `lines` could not show it.
  EXPECT_FALSE(credits_text().ends_with("\n"));
  int empty_lines_in_licence = 0;
  // Counts paragraphs by their gaps. The first and last lines of this part are not empty and no
  // two empty lines are adjacent, so two empty lines mean three paragraphs. Starting at 7 also
  // keeps `lines[i - 1]` within the list.
  for (std::size_t i = 7; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      ++empty_lines_in_licence;
      EXPECT_NE(lines[i - 1], "") << "double empty line";
    }
  }
  EXPECT_EQ(empty_lines_in_licence, 2);
}

// Runs the program as a whole, so that the exit status and the split between the two streams are
// seen from outside and not just in the parser's return value.
TEST(Program, InformationalOptionsAndUsageErrors) {
  // The path does not exist, yet the version is shown: the option is honoured before a path can be
  // refused.
  const ProgramRun version = run_program("--version /does/not/exist");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "5.0.0\n");
  EXPECT_EQ(version.err, "");

  const ProgramRun bare = run_program("");
  EXPECT_EQ(bare.status, 0);
  EXPECT_TRUE(bare.out.starts_with("Usage: quarl")) << bare.out;

  const ProgramRun credits = run_program("--credits");
  EXPECT_EQ(credits.status, 0);
  EXPECT_TRUE(credits.out.starts_with("quarl - Valve Texture Format Converter\n"));

  // The path `.` exists, so the slice is what gets refused.
  const ProgramRun usage = run_program("--frames 1:x:0:4 .");
  EXPECT_EQ(usage.status, kUsageErrorStatus);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("--frames: 'x' is not a valid integer."), std::string::npos);
  // The program's error stream is captured here rather than shown on a terminal, so it must come
  // without style sequences, as with the string streams above.
  EXPECT_EQ(usage.err.find('\x1b'), std::string::npos) << "styling leaked into a pipe";
}

}  // namespace
}  // namespace quarl
