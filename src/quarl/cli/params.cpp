#include "quarl/cli/params.hpp"

#include <array>
#include <string>

#include "quarl/cli/slice.hpp"
#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

using enum ParamKind;

constexpr std::string_view kConversionMode = "Conversion mode";
// Every title after the first starts a new paragraph of the help page, indented like the first.
constexpr std::string_view kExtraction = "\n  Extraction";
constexpr std::string_view kImageDecoding = "\n  Image decoding (not used with --raw)";
constexpr std::string_view kImagePostprocessing = "\n  Image postprocessing (not used with --raw)";
constexpr std::string_view kImageOutput = "\n  Image output (not used with --raw)";
constexpr std::string_view kReadWriteControl = "\n  Read/write control";
constexpr std::string_view kOutputDestination = "\n  Output destination";
constexpr std::string_view kMiscellaneous = "\n  Miscellaneous";
constexpr std::string_view kInfo = "\n  Info";

constexpr std::array kParams{
    Param{.dest = "paths", .names = "PATH", .kind = paths, .metavar = "[--] PATH..."},

    Param{.dest = "animate",
          .names = "--animate",
          .off_names = "--no-animate",
          .group = kConversionMode,
          .kind = paired_flag,
          .default_value = true,
          .help = "Output animated image file (default) / output each frame individually"},
    Param{.dest = "raw",
          .names = "--raw",
          .group = kConversionMode,
          .kind = flag,
          .help = "Extract image data as-is (without decoding)"},

    Param{.dest = "mipmaps",
          .names = "--mipmaps,-m",
          .group = kExtraction,
          .kind = flag,
          .help = "Extract all mipmaps"},
    Param{.dest = "low_res_img",
          .names = "--low-res-img",
          .group = kExtraction,
          .kind = flag,
          .help = "Extract low resolution image"},
    Param{.dest = "min_resolution",
          .names = "--min-resolution",
          .group = kExtraction,
          .kind = positive_integer,
          .metavar = "INTEGER",
          .help = "Minimum mipmap resolution"},
    Param{.dest = "max_resolution",
          .names = "--max-resolution",
          .group = kExtraction,
          .kind = positive_integer,
          .metavar = "INTEGER",
          .help = "Maximum mipmap resolution"},
    Param{.dest = "closest_resolution",
          .names = "--closest-resolution",
          .group = kExtraction,
          .kind = flag,
          .help = "Fallback to the closest resolution if no exact match"},
    Param{.dest = "frames",
          .names = "--frames",
          .group = kExtraction,
          .kind = slice,
          .metavar = kSliceMetavar,
          .help = "Frames to extract"},
    Param{.dest = "faces",
          .names = "--faces",
          .group = kExtraction,
          .kind = slice,
          .metavar = kSliceMetavar,
          .help = "Faces to extract"},
    Param{.dest = "slices",
          .names = "--slices",
          .group = kExtraction,
          .kind = slice,
          .metavar = kSliceMetavar,
          .help = "Slices to extract"},

    Param{.dest = "dynamic_range",
          .names = "--dynamic-range",
          .group = kImageDecoding,
          .kind = dynamic_range,
          .help = "Override LDR/HDR auto-detection"},
    Param{.dest = "overbright_factor",
          .names = "--overbright-factor",
          .group = kImageDecoding,
          .kind = floating,
          .default_value = 16.0,
          .help = "Multiplicative factor used for decoding compressed HDR textures",
          .show_default = true},

    Param{.dest = "hdr_to_ldr",
          .names = "--hdr-to-ldr",
          .group = kImagePostprocessing,
          .kind = flag,
          .help = "Convert HDR from linear sRGB to sRGB and output as clipped LDR"},
    Param{.dest = "separate_channels",
          .names = "--separate-channels",
          .group = kImagePostprocessing,
          .kind = flag,
          .help = "Output the RGB/L and A channels separately"},

    Param{.dest = "ldr_format",
          .names = "--ldr-format,-f",
          .group = kImageOutput,
          .kind = text,
          .default_value = std::string_view("tiff|apng"),
          .metavar = "SINGLE[|MULTI]",
          .help = "LDR output format",
          .show_default = true},
    Param{.dest = "hdr_format",
          .names = "--hdr-format,-F",
          .group = kImageOutput,
          .kind = text,
          .default_value = std::string_view("exr"),
          .metavar = "SINGLE[|MULTI]",
          .help = "HDR output format",
          .show_default = true},
    Param{.dest = "fps",
          .names = "--fps",
          .group = kImageOutput,
          .kind = integer,
          .default_value = std::int64_t{5},
          .help = "Frame rate used for animated image files",
          .show_default = true},
    Param{.dest = "compress",
          .names = "--compress",
          .off_names = "--no-compress",
          .group = kImageOutput,
          .kind = paired_flag,
          .help = "Control lossless compression"},

    Param{.dest = "write",
          .names = "--always-write",
          .off_names = "--no-write",
          .group = kReadWriteControl,
          .kind = paired_flag,
          .help = "Write images"},
    Param{.dest = "readback",
          .names = "--readback",
          .off_names = "--no-readback",
          .group = kReadWriteControl,
          .kind = paired_flag,
          .default_value = false,
          .help = "Readback images"},

    Param{.dest = "output_directory",
          .names = "--output-dir,-o",
          .group = kOutputDestination,
          .kind = existing_directory,
          .metavar = "PATH",
          .help = "Output directory"},
    Param{.dest = "output_file",
          .names = "--output-file,-O",
          .group = kOutputDestination,
          .kind = non_directory,
          .metavar = "PATH",
          .help = "Output file"},

    Param{.dest = "num_workers",
          .names = "--num-workers",
          .group = kMiscellaneous,
          .kind = positive_integer,
          .metavar = "INTEGER",
          .help = "Number of workers for parallel conversion"},
    Param{.dest = "no_progress",
          .names = "--no-progress",
          .group = kMiscellaneous,
          .kind = flag,
          .help = "Do not show the progress bar"},

    Param{.names = "--help,-h",
          .group = kInfo,
          .kind = info,
          .help = "Print this help message and exit"},
    Param{.names = "--version", .group = kInfo, .kind = info, .help = "Show the version and exit."},
    Param{.names = "--credits", .group = kInfo, .kind = info, .help = "Show the credits and exit."},
};

template <class T>
constexpr std::string_view kTypeName = "";
template <>
constexpr std::string_view kTypeName<bool> = "bool";
template <>
constexpr std::string_view kTypeName<std::int64_t> = "int";
template <>
constexpr std::string_view kTypeName<double> = "float";
template <>
constexpr std::string_view kTypeName<std::string_view> = "str";
template <>
constexpr std::string_view kTypeName<std::string> = "str";

std::string_view type_name(const std::optional<ParamDefault>& value);

}  // namespace

std::span<const Param> command_params() {
  return kParams;
}

template <ParamType T>
T get_param_default(std::span<const Param> params, std::string_view name) {
  const Param* found = nullptr;
  for (const Param& param : params) {
    if (!param.dest.empty() && param.dest == name) {
      found = &param;
      break;
    }
  }
  if (found == nullptr) throw ValueError("No such parameter: " + std::string(name));

  std::optional<ParamDefault> value = found->default_value;
  if (!value && found->kind == flag) value = false;

  using Stored = std::conditional_t<std::same_as<T, std::string>, std::string_view, T>;
  if (value) {
    if (const auto* stored = std::get_if<Stored>(&*value)) return T(*stored);
  }
  throw ValueError("type(default) = " + std::string(type_name(value)) +
                   " param_type = " + std::string(kTypeName<T>));
}

template bool get_param_default<bool>(std::span<const Param>, std::string_view);
template std::int64_t get_param_default<std::int64_t>(std::span<const Param>, std::string_view);
template double get_param_default<double>(std::span<const Param>, std::string_view);
template std::string get_param_default<std::string>(std::span<const Param>, std::string_view);

bool takes_value(ParamKind kind) noexcept {
  return kind != flag && kind != paired_flag && kind != info;
}

namespace {

std::string_view type_name(const std::optional<ParamDefault>& value) {
  if (!value) return "NoneType";
  return std::visit([](const auto& v) { return kTypeName<std::decay_t<decltype(v)>>; }, *value);
}

}  // namespace
}  // namespace quarl
