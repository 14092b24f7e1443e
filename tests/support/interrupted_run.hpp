// A tree of inputs for a run that is stopped mid-write, and the checks of what a stopped
// run leaves behind: outputs complete or absent, no temporary file. The ways of stopping a run
// (signals from a terminal, Ctrl+C on a console, a killed worker) differ by system and live in
// the tests that use this.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/processes.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl::testing_support {

inline bool is_temporary(const std::filesystem::path& path) {
  const std::string name = path_to_utf8(path.filename());
  return name.starts_with(".quarl-") && name.ends_with(".tmp");
}

inline std::vector<std::filesystem::path> files_below(
    const std::filesystem::path& root,
    const std::function<bool(const std::filesystem::path&)>& keep) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && keep(entry.path())) found.push_back(entry.path());
  }
  return found;
}

inline bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// Every "Error while processing" line of a report.
inline std::vector<std::string> error_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream text(err);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("Error while processing")) lines.push_back(line);
  }
  return lines;
}

class InterruptedRun : public testing::Test {
 protected:
  // Enough textures that every worker of a pool has files to write, and more wait when it is
  // stopped; small, since the run is held where it must be caught.
  static constexpr int kInputs = 16;

  void SetUp() override {
    test::VtfBuilder builder;
    builder.format = VtfImageFormat::bgra8888;
    builder.width = builder.height = 64;
    const Bytes bytes = builder.bytes();
    for (int i = 0; i < kInputs; ++i) {
      const std::filesystem::path file =
          in() / (i % 2 ? "odd" : "even") / ("tex_" + std::to_string(i) + ".vtf");
      std::filesystem::create_directories(file.parent_path());
      test::VtfBuilder::write_file(file, bytes);
    }
    std::filesystem::create_directories(out());
  }

  std::filesystem::path in() const { return tree_.path() / "in"; }
  std::filesystem::path out() const { return tree_.path() / "out"; }
  std::vector<std::string> arguments(int workers) const {
    return {"--no-progress",     "--num-workers",   std::to_string(workers), "-o",
            path_to_utf8(out()), path_to_utf8(in())};
  }
  std::vector<std::filesystem::path> outputs() const {
    return files_below(out(), [](const auto& path) { return path.extension() == ".tiff"; });
  }
  std::vector<std::filesystem::path> temporaries() const {
    return files_below(out(), is_temporary);
  }
  /// The inputs that have no output.
  std::vector<std::filesystem::path> missing_outputs() const {
    return files_below(in(), [&](const std::filesystem::path& input) {
      return !std::filesystem::exists(
          out() / std::filesystem::relative(input, in()).replace_extension(".tiff"));
    });
  }

  /// After the run ended: every worker of `pool` gone, no temporary file, and each output there
  /// complete.
  void expect_nothing_left(const std::vector<std::int64_t>& pool) const {
    for (const auto worker : pool) {
      EXPECT_TRUE(wait_for([&] { return process_ended(worker); }, std::chrono::seconds(10)))
          << "worker " << worker << " lives on";
    }
    EXPECT_THAT(temporaries(), testing::IsEmpty());
    expect_complete_or_absent();
  }

  /// After the run was stopped: nothing left, and fewer outputs than inputs.
  void expect_stopped_cleanly(const std::vector<std::int64_t>& pool) const {
    expect_nothing_left(pool);
    EXPECT_LT(outputs().size(), static_cast<std::size_t>(kInputs)) << "the run was not stopped";
  }

  /// The report of a run that lost one worker: one failure, with `cause`, and no output missing
  /// but that input's. Its output may be there, complete: the worker can be ended after renaming
  /// its file into place and before saying so.
  void expect_one_failure(const std::string& err, const std::string& cause) const {
    const auto errors = error_lines(err);
    ASSERT_EQ(errors.size(), 1u) << err;
    EXPECT_THAT(errors[0],
                testing::EndsWith(": RuntimeError: worker process died (" + cause + ")"));
    const auto missing = missing_outputs();
    ASSERT_LE(missing.size(), 1u);
    if (!missing.empty()) {
      EXPECT_THAT(errors[0], testing::HasSubstr(quoted_form(path_to_utf8(missing[0]))));
    }
  }

  /// Reads back every output: each one there must hold exactly its texture; the only failures
  /// allowed are outputs that are not there at all.
  void expect_complete_or_absent() const {
    const auto readback = run_program("--no-progress --num-workers 2 --readback --no-write -o " +
                                      shell_quoted(out()) + " " + shell_quoted(in()));
    const auto errors = error_lines(readback.err);
    EXPECT_EQ(errors.size(), missing_outputs().size()) << readback.err;
    for (const auto& line : errors) {
      EXPECT_THAT(line, testing::HasSubstr("No such file or directory")) << readback.err;
    }
  }

 private:
  ScratchDirectory tree_;
};

}  // namespace quarl::testing_support
