// The conversion driver: builds one pipeline from the options, makes one task per input file,
// runs the tasks and reports warnings, per-file errors and the exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarl/core/image/image.hpp"
#include "quarl/core/texture/filter/index_slice.hpp"

namespace quarl {

/// Every argument of `main` but `paths` may be left absent; absent values with a declared
/// default take the command's declared default (see `apply_param_default`).
struct MainArguments {
  std::vector<std::filesystem::path> paths;
  std::optional<std::filesystem::path> output_directory;
  std::optional<std::filesystem::path> output_file;
  std::optional<std::string> ldr_format;
  std::optional<std::string> hdr_format;
  std::optional<ImageDynamicRange> dynamic_range;
  std::optional<bool> mipmaps;
  std::optional<std::int64_t> min_resolution;
  std::optional<std::int64_t> max_resolution;
  std::optional<bool> closest_resolution;
  std::optional<IndexSlice> frames;
  std::optional<IndexSlice> faces;
  std::optional<IndexSlice> slices;
  std::optional<bool> animate;
  std::optional<std::int64_t> fps;
  std::optional<bool> separate_channels;
  std::optional<double> overbright_factor;
  std::optional<bool> hdr_to_ldr;
  std::optional<bool> low_res_img;
  std::optional<bool> compress;
  std::optional<bool> raw;
  std::optional<bool> write;
  std::optional<bool> readback;
  std::optional<std::int64_t> num_workers;
  std::optional<bool> no_progress;
};

/// Runs the conversion and returns the exit status (0 or 1). A failure while the run is being
/// built is not caught here: it propagates to the caller.
int run_main(const MainArguments& arguments);

/// Runs the conversion and ends the process with its exit status; a failure while the run is
/// being built ends it with status 1 and the failure's report on standard error.
[[noreturn]] void main(const MainArguments& arguments);

}  // namespace quarl
