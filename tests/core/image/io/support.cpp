/*
 * Makes test images from a formula and reads written files back through a Python script, so that
 * the two can be compared without the library's own readers. pattern_image computes samples on
 * demand, stored_layout turns them into the channel layout expected in a file, read_independently
 * parses the script's text, and holds_samples compares shape and numbers. Problems in reading are
 * reported as test failures, with an empty result if nothing usable came back.
 */
#include "core/image/io/support.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/host_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl::io_test {

namespace fs = std::filesystem;

namespace {

// Gives the same value for the same type, index and seed, so an image can be computed again and
// still match.
double pattern_value(SampleType type, std::size_t index, int seed) {
  // The seed shifts the pattern, but the special values below go by the plain index, so they stay
  // in the first four samples for every seed.
  const std::size_t i = index + static_cast<std::size_t>(seed) * 7919;
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<double, 4> specials{std::numeric_limits<double>::quiet_NaN(), inf, -inf, -0.0};
  switch (type) {
    case SampleType::uint8:
      // 37 is odd, so 256 samples in a row take all 256 values: 11, 48, 85 and so on.
      return static_cast<double>((i * 37 + 11) % 256);
    case SampleType::uint16:
      return static_cast<double>((i * 40503 + 977) % 65536);
    case SampleType::float16:
      if (index < specials.size()) return specials[index];
      // Steps of 1/8 from -12 to 12, which a half holds exactly. Index 4 with seed 0 gives 4 / 8 -
      // 12 = -11.5.
      return static_cast<double>(i % 193) / 8.0 - 12.0;
    case SampleType::float32:
    case SampleType::float64:
      if (index < specials.size()) return specials[index];
      // Rounded to float even for float64, because holds_samples compares at float precision.
      return static_cast<double>(static_cast<float>(static_cast<double>(i % 1009) / 37.0 - 5.0));
  }
  return 0;
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  path_ = testing_support::make_unique_directory("quarl-io-test-");
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  // A test may have taken away write permission, and then the entries could not be deleted. The
  // error_code forms keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(path_to_utf8(entry.path().filename()));
  }
  // Directory iteration has no fixed order, and callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

AnyImage pattern_image(SampleType type, ImageChannels channels, std::size_t height,
                       std::size_t width, int seed, int* evaluations) {
  const std::size_t count = channel_count(channels);
  // Everything is captured by value, including the evaluations pointer, so the counter it points
  // to must live as long as the pixels may still be computed.
  return std::make_shared<Image>(Deferred<PixelArray>([=] {
                                   if (evaluations) ++*evaluations;
                                   PixelArray samples(type, height, width, count);
                                   visit_sample_type(type, [&](auto tag) {
                                     using S = decltype(tag);
                                     auto target = samples.samples<S>();
                                     for (std::size_t i = 0; i < target.size(); ++i) {
                                       const double value = pattern_value(type, i, seed);
                                       if constexpr (std::is_same_v<S, half>) {
                                         target[i] = half(static_cast<float>(value));
                                       } else {
                                         target[i] = static_cast<S>(value);
                                       }
                                     }
                                   });
                                   return samples;
                                 }),
                                 type, channels);
}

PixelArray stored_layout(const Image& image) {
  const PixelArray& samples = image.data()();
  if (image.channels() != ImageChannels::la) return samples.clone();
  PixelArray rgba(samples.type(), samples.height(), samples.width(), 4);
  const std::size_t size = sample_size(samples.type());
  for (std::size_t p = 0; p < samples.height() * samples.width(); ++p) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Colour channels 0 to 2 all copy the grey sample and channel 3 copies alpha. For pixel 1,
      // target samples 4, 5 and 6 come from source sample 2, and 7 from 3. Copying bytes serves
      // every sample type.
      std::memcpy(rgba.bytes() + (p * 4 + c) * size,
                  samples.bytes() + (p * 2 + (c == 3 ? 1 : 0)) * size, size);
    }
  }
  return rgba;
}

std::vector<StoredImage> read_independently(const fs::path& file) {
  const fs::path script = path_from_utf8(QUARL_SOURCE_DIR) / "tests/core/image/io/read_image.py";
  const std::string output =
      command_output("/usr/bin/python3 " + testing_support::host_quoted(script) + " " +
                     testing_support::host_quoted(file));
  std::istringstream lines(output);
  std::vector<StoredImage> images;
  std::string header;
  std::string samples;
  // The script prints two lines for each image: a header, then all samples.
  while (std::getline(lines, header)) {
    // A header without a second line means the output broke off or was a one-line message.
    if (!std::getline(lines, samples)) {
      ADD_FAILURE() << "independent reader failed on " << file << ":\n" << output;
      return {};
    }
    StoredImage image;
    std::istringstream fields(header);
    fields >> image.sample_type >> image.height >> image.width >> image.channels;
    for (std::string pair; fields >> pair;) {
      const auto equals = pair.find('=');
      image.info[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    std::istringstream values(samples);
    // strtod also accepts nan and inf, which reading a double from the stream would refuse.
    for (std::string value; values >> value;)
      image.samples.push_back(std::strtod(value.c_str(), nullptr));
    // The loop over pairs normally ends by failing at the end of the line. A failure before the
    // end means one of the numbers in the header could not be read.
    if (fields.fail() && !fields.eof()) ADD_FAILURE() << "bad header: " << header;
    images.push_back(std::move(image));
  }
  if (images.empty())
    ADD_FAILURE() << "independent reader read nothing from " << file << ":\n" << output;
  return images;
}

::testing::AssertionResult holds_samples(const StoredImage& stored, const PixelArray& expected) {
  if (stored.height != expected.height() || stored.width != expected.width() ||
      stored.channels != expected.channels()) {
    return ::testing::AssertionFailure() << "shape " << stored.height << "x" << stored.width << "x"
                                         << stored.channels << ", expected " << expected.height()
                                         << "x" << expected.width() << "x" << expected.channels();
  }
  // Must come before the comparison, which indexes stored.samples by the expected count.
  if (stored.samples.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << stored.samples.size() << " samples, expected " << expected.size();
  }
  return visit_sample_type(expected.type(), [&](auto tag) -> ::testing::AssertionResult {
    using S = decltype(tag);
    const auto want = expected.samples<S>();
    for (std::size_t i = 0; i < want.size(); ++i) {
      const double value = static_cast<double>(static_cast<float>(want[i]));
      const double got = stored.samples[i];
      // NaN never equals itself and needs its own test. Zero and -0 compare equal, so a lost sign
      // of zero is not noticed here.
      if (!(value == got || (std::isnan(value) && std::isnan(got)))) {
        return ::testing::AssertionFailure()
               << "sample " << i << " is " << got << ", expected " << value;
      }
    }
    return ::testing::AssertionSuccess();
  });
}

// Returns only the text; the exit status is dropped, so callers must recognise a failed command by
// its output.
std::string command_output(const std::string& command) {
  return testing_support::run_host_command(command).output;
}

}  // namespace quarl::io_test
