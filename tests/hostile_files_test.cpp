// Truncated, bit-flipped and hostile-header files: one error per file at most, never a crash, a
// hang or runaway memory, in image mode and in raw mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <set>

#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

struct MeasuredRun {
  int status;  // -1: the program did not end normally
  std::string err;
  std::optional<double> peak_mib;  // of the whole process; empty where it cannot be measured
};

// Runs quarl with `arguments` (shell text), its errors into `err_path`.
MeasuredRun run_measured(const std::string& arguments, const fs::path& scratch) {
  const fs::path err_path = scratch / "err";
  MeasuredRun run{-1, {}, std::nullopt};
#ifdef _WIN32
  std::size_t peak_bytes = 0;
  run.status = testing_support::run_windows_process(path_from_utf8(QUARL_BINARY),
                                                    testing_support::shell_words(arguments),
                                                    scratch / "out", err_path, &peak_bytes);
  if (peak_bytes > 0) run.peak_mib = static_cast<double>(peak_bytes) / (1024.0 * 1024.0);
#else
  const fs::path rss = scratch / "rss";
  // Under /usr/bin/time for the peak resident set size of the whole process.
  const std::string command = "/usr/bin/time -q -f %M -o " + shell_quoted(rss) +
                              " '" QUARL_BINARY "' " + arguments + " >/dev/null 2>" +
                              shell_quoted(err_path);
  const int status = std::system(command.c_str());
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  long kib = 0;
  std::ifstream(rss) >> kib;
  // A missing figure is a failure here: /usr/bin/time is part of the POSIX test set-up.
  run.peak_mib = static_cast<double>(kib) / 1024.0;
#endif
  run.err = testing_support::slurp_text(err_path);
  return run;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Writes the hostile set into `dir`; returns the size of the largest file.
std::uintmax_t make_hostile_files(const fs::path& dir) {
  std::mt19937 random(1234);
  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(QUARL_CORPUS_DIR)) {
    if (entry.path().extension() == ".vtf" && entry.file_size() < 400000)
      sources.push_back(entry.path());
  }
  std::sort(sources.begin(), sources.end());
  int n = 0;
  for (std::size_t i = 0; i < sources.size(); i += 3) {
    const Bytes original = read_file(sources[i]);
    for (double fraction : {0.01, 0.3, 0.97}) {
      write_file(dir / ("cut" + std::to_string(n++) + ".vtf"),
                 test::truncated(original, static_cast<std::uint64_t>(original.size() * fraction)));
    }
    Bytes flipped = original;
    for (int flip = 0; flip < 8; ++flip) {
      // Mostly the header, where a flipped bit changes sizes and counts.
      const std::size_t at = flip < 6 ? random() % 80 : random() % flipped.size();
      flipped[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    write_file(dir / ("flip" + std::to_string(n++) + ".vtf"), flipped);
  }
  const auto hostile = [&](const std::string& name, auto configure) {
    test::VtfBuilder builder;
    builder.high_res_data = Bytes(4096, 0x5A);
    configure(builder);
    builder.write(dir / name);
  };
  hostile("frames.vtf", [](auto& b) {
    b.num_frames = 65535;
    b.width = b.height = 65535;
  });
  hostile("mipmaps.vtf", [](auto& b) {
    b.num_mipmaps = 255;
    b.format = VtfImageFormat::dxt1;
  });
  hostile("cube_volume.vtf", [](auto& b) {
    b.envmap = true;
    b.num_slices = 65535;
    b.num_frames = 65535;
  });
  hostile("resources.vtf", [](auto& b) {
    b.minor = 5;
    b.num_resources = 0x1FFFFFFF;
  });
  std::uintmax_t largest = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    largest = std::max(largest, entry.file_size());
  return largest;
}

TEST(HostileFiles, OneErrorPerFileAndBoundedMemory) {
  ScratchDirectory in;
  ScratchDirectory out;
  const std::uintmax_t largest = make_hostile_files(in.path());
  const std::size_t files = in.entries().size();
  bool unmeasured = false;
  for (const std::string mode : {"", "--raw", "--low-res-img --dynamic-range hdr -f png"}) {
    SCOPED_TRACE(mode);
    ScratchDirectory captured;
    const auto run = run_measured("--no-progress --always-write --num-workers 1 " + mode + " -o " +
                                      shell_quoted(out.path()) + " " + shell_quoted(in.path()),
                                  captured.path());
    ASSERT_GE(run.status, 0) << "the program did not end normally";
    EXPECT_LE(run.status, 1);
    const std::string& err = run.err;
    const std::regex error_line("^Error while processing '[^']*': ", std::regex::multiline);
    const auto errors = std::distance(std::sregex_iterator(err.begin(), err.end(), error_line),
                                      std::sregex_iterator());
    EXPECT_GT(errors, 0);
    EXPECT_LE(static_cast<std::size_t>(errors), files);
    if (run.peak_mib) {
      ASSERT_GT(*run.peak_mib, 0.0) << "no peak memory figure";
      EXPECT_LT(*run.peak_mib, 64.0 + 2.0 * static_cast<double>(largest) / (1024.0 * 1024.0));
    } else {
      unmeasured = true;
    }
    // No file is reported twice.
    std::set<std::string> reported;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), error_line);
         it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(reported.insert(it->str()).second) << it->str();
    }
  }
  // Everything else was checked; Wine keeps no memory figures of a process that has ended.
  if (unmeasured) GTEST_SKIP() << "peak memory of the process not available here";
}

}  // namespace
}  // namespace quarl
