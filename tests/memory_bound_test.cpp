// The memory a conversion may take, checked on crafted files: per process at most 48 MiB, plus the
// file's size, plus twice its largest decoded image, plus 64 bytes per image the file holds.
// quarl runs under that limit (on POSIX a data-size limit set in the child, so that going past it
// fails the run), and its peak resident set is held against the same bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_prepared.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "vtf/vtf_builder.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDirectory;
using testing_support::shell_quoted;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct CraftedCase {
  std::string name;
  // Made when the test runs: the payloads are large.
  std::function<test::VtfBuilder()> builder;
  std::uint64_t images;
  std::uint64_t largest_decoded_bytes;
  std::string options;
  std::vector<std::string> outputs;  // relative to the output directory
};

// Cheap bytes that differ from image to image.
Bytes payload(std::uint64_t length) {
  Bytes bytes(length);
  for (std::uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 167 + i / 7);
  return bytes;
}

// A cube map with a sphere map (7 faces) of 1 x 1 grey images, frames x slices of them: the file
// costs a byte per image, so any record kept per image outweighs it.
constexpr std::uint64_t kTinyImages = 4096 * 7 * 8;

test::VtfBuilder many_tiny_images() {
  test::VtfBuilder builder;
  builder.minor = 2;
  builder.width = builder.height = 1;
  builder.format = VtfImageFormat::i8;
  builder.envmap = true;
  builder.num_frames = 4096;
  builder.num_slices = 8;
  builder.high_res_data = payload(kTinyImages);
  return builder;
}

// One large image of half floats, written as OpenEXR and read back.
test::VtfBuilder one_huge_half_float_image() {
  test::VtfBuilder builder;
  builder.width = builder.height = 2048;
  builder.format = VtfImageFormat::rgba16161616f;
  builder.high_res_data = payload(2048 * 2048 * 8);
  return builder;
}

// One large block-compressed image, decoded to six times its size, written as TIFF and read back.
test::VtfBuilder one_huge_block_image() {
  test::VtfBuilder builder;
  builder.width = builder.height = 4096;
  builder.format = VtfImageFormat::dxt1;
  builder.high_res_data = payload(4096 / 4 * 4096 / 4 * 8);
  return builder;
}

class MemoryBound : public testing::TestWithParam<CraftedCase> {};

// A sanitizer's shadow memory and quarantine are not the program's: the bound says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST_P(MemoryBound, HoldsOnCraftedFiles) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory would be counted as quarl's";
  }
  const CraftedCase& c = GetParam();
  ScratchDirectory dir;
  const std::string stem = c.name == "ManyTinyImages" ? "tiny" : "huge";
  const fs::path input = dir.path() / (stem + ".vtf");
  c.builder().write(input);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const std::uint64_t bound =
      48 * kMiB + fs::file_size(input) + 2 * c.largest_decoded_bytes + 64 * c.images;
  const std::string arguments = "--no-progress --num-workers 1 " + c.options + " -o " +
                                shell_quoted(out) + " " + shell_quoted(input);
#ifdef _WIN32
  std::size_t peak = 0;
  const auto out_path = dir.path() / "stdout";
  const auto err_path = dir.path() / "stderr";
  const int status = testing_support::run_windows_process(path_from_utf8(QUARL_BINARY),
                                                          testing_support::shell_words(arguments),
                                                          out_path, err_path, &peak);
  const std::string err = testing_support::slurp_text(err_path);
  const std::uint64_t peak_bytes = peak;
#else
  const auto run = testing_support::run_program_prepared(arguments, [bound] {
    // Data, heap and private mappings: what the process allocates, not the libraries it maps.
    const rlimit limit{bound, bound};
    ::setrlimit(RLIMIT_DATA, &limit);
  });
  const int status = run.status;
  const std::string err = run.err;
  const std::uint64_t peak_bytes = static_cast<std::uint64_t>(run.peak_rss_kib) * 1024;
#endif
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  for (const std::string& output : c.outputs) EXPECT_TRUE(fs::exists(out / output)) << output;
  if (peak_bytes == 0) GTEST_SKIP() << "peak memory of the process not available here";
  EXPECT_LE(peak_bytes, bound) << "peak " << peak_bytes / kMiB << " MiB, bound " << bound / kMiB
                               << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Crafted, MemoryBound,
                         testing::Values(CraftedCase{"ManyTinyImages",
                                                     many_tiny_images,
                                                     kTinyImages,
                                                     1,
                                                     "--frames 0:",
                                                     {"tinyrt_z000.apng", "tinysph_z007.apng"}},
                                         CraftedCase{"OneHugeHalfFloatImage",
                                                     one_huge_half_float_image,
                                                     1,
                                                     2048 * 2048 * 8,
                                                     "--readback",
                                                     {"huge.exr"}},
                                         CraftedCase{"OneHugeBlockImage",
                                                     one_huge_block_image,
                                                     1,
                                                     4096 * 4096 * 3,
                                                     "--readback",
                                                     {"huge.tiff"}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quarl
