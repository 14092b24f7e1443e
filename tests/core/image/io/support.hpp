// Helpers of the image output tests: scratch directories, pattern images whose every sample
// differs, and the independent reader (Pillow, libtiff's tiffinfo, a small OpenEXR decoder) that
// says what a written file holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quarl/core/image/image.hpp"

namespace quarl::io_test {

/// A fresh directory under the system temporary directory, removed with its contents.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  /// Names of the entries, sorted; shows leftover temporary files.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

/// An image whose samples differ by row, column and channel, so flipped rows, swapped channels or
/// a lost alpha show. Integer samples span the whole range; float16 samples are exact halves;
/// float32 samples are not (so storing them as halves would lose them). Floating-point images
/// start with NaN, +inf, -inf and -0. `evaluations` counts how often the pixels are computed.
AnyImage pattern_image(SampleType type, ImageChannels channels, std::size_t height = 5,
                       std::size_t width = 7, int seed = 0, int* evaluations = nullptr);

/// What a file stores for `image`: "la" as L, L, L, A, every other channel set as it is.
PixelArray stored_layout(const Image& image);

/// One stored image as the independent reader sees it.
struct StoredImage {
  std::string sample_type;
  std::size_t height = 0;
  std::size_t width = 0;
  std::size_t channels = 0;
  /// Reader-specific facts: "compression", "alpha", "duration", "image_type"...
  std::map<std::string, std::string> info;
  std::vector<double> samples;
};

/// Every stored image of `file`, read without quarl.
std::vector<StoredImage> read_independently(const std::filesystem::path& file);

/// Same shape and every sample equal as a number (NaN equals NaN).
::testing::AssertionResult holds_samples(const StoredImage& stored, const PixelArray& expected);

/// Standard output and error of a shell command run on the build machine; paths in it go through
/// `testing_support::host_quoted`.
std::string command_output(const std::string& command);

/// The exception message of `action`, which must throw `E`.
template <class E, class F>
std::string message_of(F&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  ADD_FAILURE() << "expected an exception";
  return {};
}

}  // namespace quarl::io_test
