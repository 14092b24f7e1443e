// quarl.exe loads no code from beside itself: FreeImage, asked to, would load every "*.fip"
// library in the executable's folder and its "plugins" folder as a plugin.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

TEST(PluginSearch, NoLibraryBesideTheExecutableIsLoaded) {
  testing_support::ScratchDirectory dir;
  const fs::path program = dir.path() / "quarl.exe";
  fs::copy_file(path_from_utf8(QUARL_BINARY), program);
  fs::create_directory(dir.path() / "plugins");
  fs::copy_file(path_from_utf8(QUARL_PLUGIN_PROBE), dir.path() / "probe.fip");
  fs::copy_file(path_from_utf8(QUARL_PLUGIN_PROBE), dir.path() / "plugins" / "probe.fip");
  const fs::path marker = dir.path() / "probe-loaded";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QUARL_PLUGIN_PROBE_MARKER", marker.c_str()));

  // The default output (TIFF) goes through FreeImage, which is readied in every run that uses it.
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  const int status = testing_support::run_windows_process(
      program,
      {"--no-progress", "-o", path_to_utf8(out),
       std::string(QUARL_CORPUS_DIR) + "/sdk/materials/vgui/chapters/chapter1.vtf"},
      dir.path() / "stdout", dir.path() / "stderr");
  ::SetEnvironmentVariableW(L"QUARL_PLUGIN_PROBE_MARKER", nullptr);

  EXPECT_EQ(status, 0) << testing_support::slurp_text(dir.path() / "stderr");
  EXPECT_TRUE(fs::exists(out / "chapter1.tiff"));
  EXPECT_FALSE(fs::exists(marker)) << "a library beside quarl.exe was loaded";
}

}  // namespace
}  // namespace quarl
