// A fresh directory under the system's temporary directory, removed with everything in it when
// the test ends; optionally the current directory for the test's duration.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarl/filesystem/utf8_path.hpp"

namespace quarl::testing_support {

/// A new directory named `prefix` and six random characters in the temporary directory; made
/// exclusively, so two tests never share one.
inline std::filesystem::path make_unique_directory(const std::string& prefix) {
  static std::mt19937_64 random(std::random_device{}());
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("cannot make a scratch directory");
}

/// A path as UTF-8 with "/" between its parts, as tests state expected paths.
inline std::string generic_utf8(const std::filesystem::path& path) {
  std::string text = path_to_utf8(path);
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

class ScratchDirectory {
 public:
  ScratchDirectory() : path_(make_unique_directory("quarl-test-")) {}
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

  /// Names directly inside (UTF-8), sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(path_to_utf8(entry.path().filename()));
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
