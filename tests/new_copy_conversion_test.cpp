// The driver's conversion run by workers started as new copies of the executable, as on Windows:
// each worker rebuilds the pipeline from the options it is sent and converts the files it is sent
// by value. Its outputs must be byte for byte those of a sequential run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "quarl/driver/main.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/task_runner/task_runner.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDirectory;

// Every output file below `root`, by its UTF-8 path relative to it, with its bytes.
std::map<std::string, std::string> outputs(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    found[testing_support::generic_utf8(fs::relative(entry.path(), root))] =
        std::string(std::istreambuf_iterator<char>(file), {});
  }
  return found;
}

class NewCopyConversion : public testing::Test {
 protected:
  static void SetUpTestSuite() { TaskRunner::initialize(); }
  void SetUp() override {
    // A name that no legacy code page holds, an HDR guess from the name, an animation.
    write_vtf("tëxture_кубик.vtf", VtfImageFormat::dxt5, 1);
    write_vtf("sub/sky_hdr.vtf", VtfImageFormat::bgra8888, 1);
    write_vtf("sub/flag.vtf", VtfImageFormat::bgr888, 3);
  }
  void TearDown() override { detail::set_worker_start(std::nullopt); }

  void write_vtf(const std::string& relative, VtfImageFormat format, std::uint16_t frames) {
    test::VtfBuilder builder;
    builder.format = format;
    builder.width = 16;
    builder.height = 8;
    builder.num_mipmaps = 2;
    builder.num_frames = frames;
    const fs::path path = inputs_.path() / path_from_utf8(relative);
    fs::create_directories(path.parent_path());
    builder.write(path);
  }

  int convert(const fs::path& out, std::int64_t workers, const std::string& ldr_format) {
    MainArguments arguments;
    arguments.paths = {inputs_.path()};
    arguments.output_directory = out;
    arguments.num_workers = workers;
    arguments.no_progress = true;
    arguments.ldr_format = ldr_format;
    arguments.readback = true;
    return run_main(arguments);
  }

  ScratchDirectory inputs_;
  ScratchDirectory outputs_;
};

TEST_F(NewCopyConversion, WritesWhatASequentialRunWrites) {
  for (const std::string format : {"tiff|apng", "png"}) {
    SCOPED_TRACE(format);
    const fs::path sequential = outputs_.path() / (format.substr(0, 3) + "-sequential");
    const fs::path copies = outputs_.path() / (format.substr(0, 3) + "-copies");
    ASSERT_EQ(convert(sequential, 1, format), 0);
    detail::set_worker_start(detail::WorkerStart::new_copy);
    ASSERT_EQ(convert(copies, 2, format), 0);
    detail::set_worker_start(std::nullopt);

    const auto expected = outputs(sequential);
    EXPECT_EQ(outputs(copies), expected);
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_TRUE(expected.contains(format == "png" ? "tëxture_кубик.png" : "tëxture_кубик.tiff"));
  }
}

}  // namespace
}  // namespace quarl
