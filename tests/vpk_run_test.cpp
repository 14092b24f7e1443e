// VPK archives as inputs of a run, end to end through the quarl program: every texture of the
// shared archives, and of archives written here (versions 1 and 2, data in the archive file, in
// numbered parts and in preload bytes), converts to what the same entry converts to as a loose
// file, pixel for pixel in an independent reader (Pillow); options act on entries as on files;
// a broken or hostile archive or entry fails alone, named, and the run goes on to status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vpk/archive.hpp"
#include "quarl/vpk/entry_reader.hpp"
#include "quarl/vpk/names.hpp"
#include "support/host_program.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vpk/vpk_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::generic_utf8;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

ProgramRun quarl(const std::string& arguments) {
  return run_program("--no-progress " + arguments);
}

// Every file below `root` but the VTF inputs, by generic path relative to it.
std::set<std::string> outputs_below(const fs::path& root) {
  std::set<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = generic_utf8(fs::relative(entry.path(), root));
    std::string lower = relative;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.ends_with(".vtf") && !lower.ends_with(".vpk")) found.insert(relative);
  }
  return found;
}

// Pillow's comparison of the outputs below two roots: the files found in one root only, the
// files whose frames differ in size, mode or any pixel, and how many were compared. OpenEXR and
// raw files, which Pillow does not read, are compared byte for byte.
std::string compare_outputs(const fs::path& first, const fs::path& second,
                            const fs::path& scratch) {
  const fs::path script = scratch / "compare.py";
  std::ofstream(script, std::ios::binary) << R"(import os, sys
from PIL import Image
def outputs(root):
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            if not name.lower().endswith((".vtf", ".vpk")):
                found.add(os.path.relpath(os.path.join(directory, name), root))
    return found
first, second = outputs(sys.argv[1]), outputs(sys.argv[2])
for relative in sorted(first ^ second):
    print("only in the %s: %s" % ("first" if relative in first else "second", relative))
for relative in sorted(first & second):
    a, b = (os.path.join(root, relative) for root in sys.argv[1:3])
    if relative.endswith((".exr", ".raw")):
        same = open(a, "rb").read() == open(b, "rb").read()
    else:
        with Image.open(a) as x, Image.open(b) as y:
            frames = getattr(x, "n_frames", 1)
            same = frames == getattr(y, "n_frames", 1)
            for frame in range(frames if same else 0):
                x.seek(frame)
                y.seek(frame)
                same = same and (x.mode, x.size, x.tobytes()) == (y.mode, y.size, y.tobytes())
    if not same:
        print("differ: " + relative)
print("%d compared" % len(first & second))
)";
  const auto compared = testing_support::run_host_command(
      "/usr/bin/python3 " + testing_support::host_quoted(script) + " " +
      testing_support::host_quoted(first) + " " + testing_support::host_quoted(second));
  EXPECT_EQ(compared.status, 0) << compared.output;
  return compared.output;
}

// Writes each texture of `archive` as a loose file at its internal path below `to`.
std::size_t unpack_textures(const fs::path& archive, const fs::path& to) {
  const VpkArchive opened(archive);
  VpkEntryReader reader(archive);
  const std::vector<std::size_t> textures = opened.vtf_entries();
  for (const std::size_t index : textures) {
    const VpkEntry entry = opened.entry(index);
    const fs::path file = to / path_from_utf8(entry.path);
    fs::create_directories(file.parent_path());
    test::VtfBuilder::write_file(file, reader.read(entry));
  }
  return textures.size();
}

// --- The shared archives -----------------------------------------------------------------------

TEST(VpkRun, EveryTextureOfTheSharedArchivesConvertsAsItsLooseFileDoes) {
  ScratchDirectory scratch;
  std::size_t textures = 0;
  for (const char* archive : {"p2cfgs/pak01_dir.vpk", "shart/red inc.vpk",
                              "tf2-mods/(Recolor) Consistent Colors for BI, DD, VRH, CC.vpk"}) {
    SCOPED_TRACE(archive);
    const fs::path path = fs::path(QUARL_CORPUS_DIR) / "vpk" / archive;
    const fs::path loose = scratch.path() / "loose" / path.filename();
    const fs::path from_archive = scratch.path() / "archive" / path.filename();
    fs::create_directories(from_archive);
    textures += unpack_textures(path, loose);

    const ProgramRun archive_run =
        quarl("--readback -o " + shell_quoted(from_archive) + " " + shell_quoted(path));
    EXPECT_EQ(archive_run.status, 0) << archive_run.err;
    EXPECT_EQ(archive_run.err, "");
    const ProgramRun loose_run = quarl("--num-workers 1 " + shell_quoted(loose));
    EXPECT_EQ(loose_run.status, 0) << loose_run.err;
    const std::string compared = compare_outputs(from_archive, loose, scratch.path());
    EXPECT_EQ(compared, std::to_string(outputs_below(loose).size()) + " compared\n");
  }
  EXPECT_EQ(textures, 52u + 2u + 6u);
}

// --- Archives written here ---------------------------------------------------------------------

struct Texture {
  const char* extension;
  const char* directory;
  const char* name;
  VtfImageFormat format;
  std::uint16_t width;
  std::uint16_t frames;
  std::optional<std::uint16_t> part;  // absent: in the archive file
  std::uint16_t preload;
};

// Textures in two numbered parts and in the archive file, some with preload bytes, one in the
// root directory, one with its extension in capitals, an HDR one by name, an animation and a
// file that is no texture.
const std::vector<Texture> kTextures{
    {"vtf", "materials", "brick", VtfImageFormat::dxt1, 32, 1, 0, 0},
    {"vtf", "materials/sub", "flag", VtfImageFormat::bgr888, 16, 3, 1, 48},
    {"vtf", "materials", "sky_hdr", VtfImageFormat::bgra8888, 8, 1, std::nullopt, 16},
    {"vtf", " ", "logo", VtfImageFormat::dxt5, 16, 1, 0, 0},
    {"VTF", "materials", "LOUD", VtfImageFormat::bgra8888, 4, 1, std::nullopt, 0},
    {"txt", "scripts", "readme", VtfImageFormat::none, 0, 0, 0, 0},
};

test::VpkBuilder textures_archive(std::uint32_t version) {
  test::VpkBuilder builder;
  builder.version = version;
  for (const Texture& texture : kTextures) {
    test::VpkBuilderEntry entry;
    entry.extension = texture.extension;
    entry.directory = texture.directory;
    entry.name = texture.name;
    entry.part = texture.part;
    entry.preload_size = texture.preload;
    if (texture.format == VtfImageFormat::none) {
      entry.data = test::pattern_bytes({}, 100);
    } else {
      test::VtfBuilder vtf;
      vtf.format = texture.format;
      vtf.width = texture.width;
      vtf.height = texture.width / 2;
      vtf.num_frames = texture.frames;
      vtf.num_mipmaps = texture.width == 32 ? 2 : 1;
      entry.data = vtf.bytes();
    }
    builder.entries.push_back(entry);
  }
  return builder;
}

// The same textures as loose files below `root`.
void write_loose(const test::VpkBuilder& builder, const fs::path& root) {
  for (const auto& entry : builder.entries) {
    if (entry.extension == "txt") continue;
    const std::string directory = entry.directory == " " ? "" : entry.directory + "/";
    const fs::path file = root / path_from_utf8(directory + entry.name + "." + entry.extension);
    fs::create_directories(file.parent_path());
    test::VtfBuilder::write_file(file, entry.data);
  }
}

class VpkRunVersions : public testing::TestWithParam<std::uint32_t> {};

// Without -o the outputs go into a directory beside the archive, named after it.
TEST_P(VpkRunVersions, ConvertBesideTheArchiveAsTheirLooseFilesDo) {
  ScratchDirectory scratch;
  const test::VpkBuilder builder = textures_archive(GetParam());
  const fs::path archive = builder.write(scratch.path() / "pak01_dir.vpk");
  ASSERT_TRUE(fs::exists(scratch.path() / "pak01_001.vpk"));
  write_loose(builder, scratch.path() / "loose");

  const ProgramRun archive_run = quarl(shell_quoted(archive));
  EXPECT_EQ(archive_run.status, 0) << archive_run.err;
  EXPECT_EQ(archive_run.err, "");
  EXPECT_THAT(
      outputs_below(scratch.path() / "pak01"),
      testing::UnorderedElementsAre("materials/brick.tiff", "materials/sub/flag.apng",
                                    "materials/sky_hdr.exr", "logo.tiff", "materials/LOUD.tiff"));
  const ProgramRun loose_run = quarl("--num-workers 1 " + shell_quoted(scratch.path() / "loose"));
  EXPECT_EQ(loose_run.status, 0) << loose_run.err;
  EXPECT_EQ(compare_outputs(scratch.path() / "pak01", scratch.path() / "loose", scratch.path()),
            "5 compared\n");
}

INSTANTIATE_TEST_SUITE_P(Versions, VpkRunVersions, testing::Values(1u, 2u),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

struct OptionsCase {
  const char* name;
  std::string options;  // "OUT" stands for the output directory
  std::set<std::string> outputs;
  // Textures that fail because an earlier one of the run claimed their output.
  std::size_t claimed_elsewhere = 0;
  friend void PrintTo(const OptionsCase& c, std::ostream* out) { *out << c.options; }
};

class VpkRunOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(VpkRunOptions, ActOnEntriesAsOnFiles) {
  const OptionsCase& c = GetParam();
  ScratchDirectory scratch;
  const fs::path archive = textures_archive(2).write(scratch.path() / "pak01_dir.vpk");
  const fs::path out = scratch.directory("out");
  std::string options = c.options;
  options.replace(options.find("OUT"), 3, shell_quoted(out));
  const ProgramRun run = quarl(options + " " + shell_quoted(archive));
  EXPECT_EQ(run.status, c.claimed_elsewhere == 0 ? 0 : 1) << run.err;
  EXPECT_EQ(outputs_below(out), c.outputs);
  std::size_t claimed = 0;
  const std::string claim = "which claimed it first in this run";
  for (std::size_t at = run.err.find(claim); at != std::string::npos;
       at = run.err.find(claim, at + 1)) {
    ++claimed;
  }
  EXPECT_EQ(claimed, c.claimed_elsewhere) << run.err;
  if (c.claimed_elsewhere == 0) {
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(scratch.path() / "pak01"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VpkRunOptions,
    testing::Values(
        OptionsCase{"TgaFirstFramesSequentially",
                    "-f tga --frames 0 --num-workers 1 -o OUT",
                    {"materials/brick.tga", "materials/sub/flag.tga", "materials/sky_hdr.exr",
                     "logo.tga", "materials/LOUD.tga"}},
        OptionsCase{"RawInTwoWorkers",
                    "--raw --readback --num-workers 2 -o OUT",
                    {"materials/brick.raw", "materials/sub/flag.raw", "materials/sky_hdr.raw",
                     "logo.raw", "materials/LOUD.raw"}},
        OptionsCase{
            "EveryMipmapAsLdrPng",
            "-f png --mipmaps --dynamic-range ldr --readback -o OUT",
            {"materials/brick_mip0.png", "materials/brick_mip1.png", "materials/sub/flag.png",
             "materials/sky_hdr.png", "logo.png", "materials/LOUD.png"}},
        // The first texture writes it; the others fail rather than be lost, as files do.
        OptionsCase{"OneOutputFile",
                    "-f png --frames 0 --dynamic-range ldr --num-workers 1 -O OUT/one.png",
                    {"one.png"},
                    4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VpkRun, ASecondRunWritesNothingUnlessAsked) {
  ScratchDirectory scratch;
  const fs::path archive = textures_archive(1).write(scratch.path() / "pak01_dir.vpk");
  const std::string arguments = "-f png --frames 0 " + shell_quoted(archive);
  const fs::path brick = scratch.path() / "pak01" / "materials" / "brick.png";
  ASSERT_EQ(quarl(arguments).status, 0);
  const auto written = fs::last_write_time(brick);

  const ProgramRun again = quarl(arguments);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err,
            "Warning: No file was written. Did you mean to use the --always-write option?\n");
  fs::last_write_time(brick, written - std::chrono::hours(1));
  const ProgramRun always = quarl("--always-write " + arguments);
  EXPECT_EQ(always.status, 0);
  EXPECT_EQ(always.err, "");
  EXPECT_GT(fs::last_write_time(brick), written - std::chrono::hours(1));
  fs::remove(brick);
  const ProgramRun readback = quarl("--no-write --readback " + arguments);
  EXPECT_NE(readback.status, 0) << "the removed file cannot be read back";
  EXPECT_THAT(readback.err, HasSubstr(":materials/brick.vtf'"));
  EXPECT_FALSE(fs::exists(brick));
}

// A game tree holds many archives: naming one is the user's choice, so a search leaves them shut.
TEST(VpkRun, ArchivesFoundInADirectorySearchAreNotOpened) {
  ScratchDirectory scratch;
  const fs::path tree = scratch.directory("tree");
  test::VtfBuilder().write(tree / "loose.vtf");
  textures_archive(1).write(tree / "pak01_dir.vpk");
  scratch.file("tree/broken.vpk");
  const ProgramRun run = quarl("-f png " + shell_quoted(tree));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(outputs_below(tree), testing::ElementsAre("loose.png"));
}

// --- Broken and hostile archives ---------------------------------------------------------------

constexpr std::size_t kBad = 1;  // the entry the cases break: "materials/bad.vtf"
constexpr std::uint64_t kTreeSizeAt = 8;

// A good texture in part 0, the one to break in part 1 (with preload bytes), one in the archive
// file.
test::VpkBuilder broken_base() {
  test::VpkBuilder builder;
  for (const auto& [name, part] : {std::pair<const char*, std::optional<std::uint16_t>>("good", 0),
                                   {"bad", 1},
                                   {"own", std::nullopt}}) {
    test::VpkBuilderEntry entry;
    entry.name = name;
    entry.part = part;
    entry.data = test::VtfBuilder().bytes();
    entry.preload_size = part == 1 ? 20 : 0;
    builder.entries.push_back(entry);
  }
  return builder;
}

struct BrokenCase {
  const char* name;
  std::function<void(test::VpkBuilder&)> change_builder;
  std::function<void(test::VpkBuilt&)> change_files;
  bool whole_archive;  // else only materials/bad.vtf fails
  const char* says;
};

const BrokenCase kBrokenCases[] = {
    {"truncated_tree", nullptr,
     [](test::VpkBuilt& f) { f.archive = test::truncated(f.archive, f.tree_offset + 30); }, true,
     "EndOfDataError: End of data while reading the directory tree"},
    {"name_without_nul", nullptr,
     [](test::VpkBuilt& f) {
       f.archive =
           test::patched(f.archive, kTreeSizeAt,
                         static_cast<std::uint32_t>(f.fields_offsets[kBad] - 2 - f.tree_offset));
     },
     true, "a file name"},
    {"tree_size_of_gigabytes", [](test::VpkBuilder& b) { b.tree_size = 0xfffffff0; }, nullptr, true,
     "the directory tree at offset 12"},
    {"not_an_archive", nullptr, [](test::VpkBuilt& f) { f.archive = test::VtfBuilder().bytes(); },
     true, "expected the VPK signature 0x55aa1234"},
    {"crc_mismatch", [](test::VpkBuilder& b) { b.entries[kBad].crc = 0xdeadbeef; }, nullptr, false,
     "the archive says 0xdeadbeef"},
    {"missing_part", nullptr, [](test::VpkBuilt& f) { f.parts.erase(1); }, false, "Cannot open"},
    {"offset_past_its_part", [](test::VpkBuilder& b) { b.entries[kBad].offset = 1000000; }, nullptr,
     false, "at offset 1000000 of"},
    {"length_of_gigabytes", [](test::VpkBuilder& b) { b.entries[kBad].length = 0xffffffff; },
     nullptr, false, "wanted 4294967295 bytes"},
};

// Every case in one run, beside a loose file and a good archive, in two workers: each broken
// archive or entry gets one error naming it, and everything else is converted.
TEST(VpkRun, BrokenArchivesAndEntriesFailAloneAndTheRunGoesOn) {
  ScratchDirectory scratch;
  std::string arguments = "-f png --num-workers 2";
  for (const BrokenCase& c : kBrokenCases) {
    test::VpkBuilder builder = broken_base();
    if (c.change_builder) c.change_builder(builder);
    test::VpkBuilt built = builder.build();
    if (c.change_files) c.change_files(built);
    const fs::path archive = scratch.path() / (std::string(c.name) + "_dir.vpk");
    test::VpkBuilder::write_files(archive, built);
    arguments += " " + shell_quoted(archive);
  }
  // An entry whose internal path would climb out of the output directory.
  test::VpkBuilder climbing = broken_base();
  climbing.entries[kBad].directory = "../../escaped";
  const fs::path climbing_archive = climbing.write(scratch.directory("deep") / "climbing_dir.vpk");
  test::VtfBuilder().write(scratch.path() / "loose.vtf");
  broken_base().write(scratch.path() / "sound_dir.vpk");
  arguments += " " + shell_quoted(climbing_archive) + " " +
               shell_quoted(scratch.path() / "loose.vtf") + " " +
               shell_quoted(scratch.path() / "sound_dir.vpk");

  const ProgramRun run = quarl(arguments);
  EXPECT_EQ(run.status, 1);
  const auto errors_about = [&](const std::string& subject) {
    const std::string heading = "Error while processing " + quoted_form(subject) + ": ";
    std::vector<std::string> found;
    for (auto at = run.err.find(heading); at != std::string::npos;
         at = run.err.find(heading, at + 1)) {
      found.push_back(run.err.substr(at, run.err.find('\n', at) - at));
    }
    return found;
  };
  std::size_t errors = 0;
  for (const BrokenCase& c : kBrokenCases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = scratch.path() / (std::string(c.name) + "_dir.vpk");
    const std::string subject = c.whole_archive
                                    ? path_to_utf8(archive)
                                    : vpk_entry_display_name(archive, "materials/bad.vtf");
    const auto found = errors_about(subject);
    ASSERT_EQ(found.size(), 1u) << run.err;
    EXPECT_THAT(found[0], HasSubstr(c.says));
    ++errors;
    const std::set<std::string> expected =
        c.whole_archive ? std::set<std::string>{}
                        : std::set<std::string>{"materials/good.png", "materials/own.png"};
    EXPECT_EQ(outputs_below(scratch.path() / c.name), expected);
  }
  const auto climbed =
      errors_about(vpk_entry_display_name(climbing_archive, "../../escaped/bad.vtf"));
  ASSERT_EQ(climbed.size(), 1u) << run.err;
  EXPECT_THAT(climbed[0], HasSubstr("climbs out of the archive"));
  ++errors;
  EXPECT_FALSE(fs::exists(scratch.path() / "escaped"));
  EXPECT_THAT(outputs_below(scratch.path() / "deep" / "climbing"),
              testing::UnorderedElementsAre("materials/good.png", "materials/own.png"));

  EXPECT_TRUE(fs::exists(scratch.path() / "loose.png"));
  EXPECT_THAT(outputs_below(scratch.path() / "sound"),
              testing::UnorderedElementsAre("materials/good.png", "materials/bad.png",
                                            "materials/own.png"));
  std::size_t headings = 0;
  for (auto at = run.err.find("Error while processing"); at != std::string::npos;
       at = run.err.find("Error while processing", at + 1)) {
    ++headings;
  }
  EXPECT_EQ(headings, errors) << run.err;
}

}  // namespace
}  // namespace quarl
