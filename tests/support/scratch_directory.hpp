// A fresh directory under the system's temporary directory, removed with everything in it when
// the test ends; optionally the current directory for the test's duration.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarl::testing_support {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarl-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    if (previous_directory_) std::filesystem::current_path(*previous_directory_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Makes this the current directory until the end of the test.
  void enter() {
    previous_directory_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }

  /// Names directly inside, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().native());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  /// Creates a small file (and its parent directories) at `relative`; returns its full path.
  std::filesystem::path file(const std::filesystem::path& relative) const {
    const std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full) << "x";
    return full;
  }

  /// Creates a directory (and its parents) at `relative`; returns its full path.
  std::filesystem::path directory(const std::filesystem::path& relative) const {
    const std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> previous_directory_;
};

}  // namespace quarl::testing_support
