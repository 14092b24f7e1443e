// The parameters of the command `quarl`: the record of every value `main` takes, and the one
// table that declares each option (names, destination field, kind, default, help text, group).
// The parser, the help page, the defaults and the worker wire form are all derived from it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarl/cli/slice.hpp"
#include "quarl/core/image/image.hpp"
#include "quarl/core/texture/filter/index_slice.hpp"
#include "quarl/task_runner/worker_limit.hpp"

namespace quarl {

/// Every value `main` takes. All but `paths` may be left absent: an absent value with a declared
/// default takes the command's declared default (see `with_declared_defaults`).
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
  std::optional<bool> info;
  std::optional<bool> json;

  friend bool operator==(const MainArguments&, const MainArguments&) = default;
};

/// How a parameter's value is read and checked; decides the parser declaration and the type of
/// its destination field. Kinds that take a value are all but `flag`, `paired_flag` and `info`.
enum class ParamKind : std::uint8_t {
  paths,                 // the positional: one or more paths that exist (file or directory)
  flag,                  // no value; true when given
  paired_flag,           // an on form and an off form, the last one given wins
  integer,               // any whole number
  non_negative_integer,  // a whole number of at least 0
  positive_integer,      // a whole number of at least 1, and at most the row's `maximum` if set
  floating,              // any floating-point number
  positive_float,        // a number above 0 that stays finite as a 32-bit float
  text,                  // any text
  dynamic_range,         // "ldr" or "hdr" in any letter case, delivered in lower case
  slice,                 // an index or a slice (see parse_slice)
  directory,             // a directory, or a path where none exists yet (made when written to)
  non_directory,         // a path that is not a directory; it need not exist
  info,                  // --help, --version, --credits: acted on before everything else
};

/// A declared default value; texts are of type str.
using ParamDefault = std::variant<bool, std::int64_t, double, std::string_view>;

/// The field of `MainArguments` that receives a parameter's value; none for the informational
/// options.
using ParamField =
    std::variant<std::monostate, std::vector<std::filesystem::path> MainArguments::*,
                 std::optional<std::filesystem::path> MainArguments::*,
                 std::optional<std::string> MainArguments::*, std::optional<bool> MainArguments::*,
                 std::optional<std::int64_t> MainArguments::*,
                 std::optional<double> MainArguments::*, std::optional<IndexSlice> MainArguments::*,
                 std::optional<ImageDynamicRange> MainArguments::*>;

/// One row of the command's parameter table.
/// `names` lists the option names as shown, comma-separated (a positional's display name);
/// `off_names` is the off form of a paired flag; `dest` names `field`, and both are empty for the
/// informational options. `maximum` bounds a positive integer from above; the help page shows it.
struct Param {
  std::string_view dest{};
  ParamField field{};
  std::string_view names{};
  std::string_view off_names{};
  std::string_view group{};
  ParamKind kind{};
  std::optional<ParamDefault> default_value{};
  std::string_view metavar{};
  std::string_view help{};
  bool show_default = false;
  std::optional<std::int64_t> maximum{};
};

namespace detail {

using enum ParamKind;
using A = MainArguments;

inline constexpr std::string_view kConversionMode = "Conversion mode";
// Every title after the first starts a new paragraph of the help page, indented like the first.
inline constexpr std::string_view kExtraction = "\n  Extraction";
inline constexpr std::string_view kImageDecoding = "\n  Image decoding (not used with --raw)";
inline constexpr std::string_view kImagePostprocessing =
    "\n  Image postprocessing (not used with --raw)";
inline constexpr std::string_view kImageOutput = "\n  Image output (not used with --raw)";
inline constexpr std::string_view kReadWriteControl = "\n  Read/write control";
inline constexpr std::string_view kOutputDestination = "\n  Output destination";
inline constexpr std::string_view kMiscellaneous = "\n  Miscellaneous";
inline constexpr std::string_view kInfo = "\n  Info";

// clang-format off
/// The positional argument and the options of `quarl`, in help-page order: one row each.
inline constexpr std::array kCommandParams{
  Param{.dest = "paths", .field = &A::paths, .names = "PATH", .kind = paths, .metavar = "[--] PATH..."},

  Param{.dest = "animate", .field = &A::animate, .names = "--animate", .off_names = "--no-animate",
        .group = kConversionMode, .kind = paired_flag, .default_value = true,
        .help = "Output animated image file (default) / output each frame individually"},
  Param{.dest = "raw", .field = &A::raw, .names = "--raw", .group = kConversionMode, .kind = flag,
        .help = "Extract image data as-is (without decoding)"},
  Param{.dest = "info", .field = &A::info, .names = "--info", .group = kConversionMode,
        .kind = flag, .help = "Print what each file's header holds instead of converting"},
  Param{.dest = "json", .field = &A::json, .names = "--json", .group = kConversionMode,
        .kind = flag, .help = "With --info: one JSON object per file and line"},

  Param{.dest = "mipmaps", .field = &A::mipmaps, .names = "--mipmaps,-m", .group = kExtraction,
        .kind = flag, .help = "Extract all mipmaps"},
  Param{.dest = "low_res_img", .field = &A::low_res_img, .names = "--low-res-img",
        .group = kExtraction, .kind = flag, .help = "Extract low resolution image"},
  Param{.dest = "min_resolution", .field = &A::min_resolution, .names = "--min-resolution",
        .group = kExtraction, .kind = positive_integer, .metavar = "INTEGER",
        .help = "Minimum mipmap resolution"},
  Param{.dest = "max_resolution", .field = &A::max_resolution, .names = "--max-resolution",
        .group = kExtraction, .kind = positive_integer, .metavar = "INTEGER",
        .help = "Maximum mipmap resolution"},
  Param{.dest = "closest_resolution", .field = &A::closest_resolution,
        .names = "--closest-resolution", .group = kExtraction, .kind = flag,
        .help = "Fallback to the closest resolution if no exact match"},
  Param{.dest = "frames", .field = &A::frames, .names = "--frames", .group = kExtraction,
        .kind = slice, .metavar = kSliceMetavar, .help = "Frames to extract"},
  Param{.dest = "faces", .field = &A::faces, .names = "--faces", .group = kExtraction,
        .kind = slice, .metavar = kSliceMetavar, .help = "Faces to extract"},
  Param{.dest = "slices", .field = &A::slices, .names = "--slices", .group = kExtraction,
        .kind = slice, .metavar = kSliceMetavar, .help = "Slices to extract"},

  Param{.dest = "dynamic_range", .field = &A::dynamic_range, .names = "--dynamic-range",
        .group = kImageDecoding, .kind = dynamic_range, .help = "Override LDR/HDR auto-detection"},
  Param{.dest = "overbright_factor", .field = &A::overbright_factor,
        .names = "--overbright-factor", .group = kImageDecoding, .kind = positive_float,
        .default_value = 16.0,
        .help = "Multiplicative factor used for decoding compressed HDR textures",
        .show_default = true},

  Param{.dest = "hdr_to_ldr", .field = &A::hdr_to_ldr, .names = "--hdr-to-ldr",
        .group = kImagePostprocessing, .kind = flag,
        .help = "Convert HDR from linear sRGB to sRGB and output as clipped LDR"},
  Param{.dest = "separate_channels", .field = &A::separate_channels,
        .names = "--separate-channels", .group = kImagePostprocessing, .kind = flag,
        .help = "Output the RGB/L and A channels separately"},

  Param{.dest = "ldr_format", .field = &A::ldr_format, .names = "--ldr-format,-f",
        .group = kImageOutput, .kind = text, .default_value = std::string_view("tiff|apng"),
        .metavar = "SINGLE[|MULTI]", .help = "LDR output format", .show_default = true},
  Param{.dest = "hdr_format", .field = &A::hdr_format, .names = "--hdr-format,-F",
        .group = kImageOutput, .kind = text, .default_value = std::string_view("exr"),
        .metavar = "SINGLE[|MULTI]", .help = "HDR output format", .show_default = true},
  Param{.dest = "fps", .field = &A::fps, .names = "--fps", .group = kImageOutput,
        .kind = non_negative_integer, .default_value = std::int64_t{5},
        .help = "Frame rate used for animated image files", .show_default = true},
  Param{.dest = "compress", .field = &A::compress, .names = "--compress",
        .off_names = "--no-compress", .group = kImageOutput, .kind = paired_flag,
        .help = "Control lossless compression"},

  Param{.dest = "write", .field = &A::write, .names = "--always-write", .off_names = "--no-write",
        .group = kReadWriteControl, .kind = paired_flag, .help = "Write images"},
  Param{.dest = "readback", .field = &A::readback, .names = "--readback",
        .off_names = "--no-readback", .group = kReadWriteControl, .kind = paired_flag,
        .default_value = false, .help = "Readback images"},

  Param{.dest = "output_directory", .field = &A::output_directory, .names = "--output-dir,-o",
        .group = kOutputDestination, .kind = directory, .metavar = "PATH",
        .help = "Output directory"},
  Param{.dest = "output_file", .field = &A::output_file, .names = "--output-file,-O",
        .group = kOutputDestination, .kind = non_directory, .metavar = "PATH",
        .help = "Output file"},

  Param{.dest = "num_workers", .field = &A::num_workers, .names = "--num-workers",
        .group = kMiscellaneous, .kind = positive_integer, .metavar = "INTEGER",
        .help = "Number of workers for parallel conversion", .maximum = kMaxWorkers},
  Param{.dest = "no_progress", .field = &A::no_progress, .names = "--no-progress",
        .group = kMiscellaneous, .kind = flag, .help = "Do not show the progress bar"},

  Param{.names = "--help,-h", .group = kInfo, .kind = info,
        .help = "Print this help message and exit"},
  Param{.names = "--version", .group = kInfo, .kind = info, .help = "Show the version and exit."},
  Param{.names = "--credits", .group = kInfo, .kind = info, .help = "Show the credits and exit."},
};
// clang-format on

}  // namespace detail

/// The positional argument and the options of `quarl`, in help-page order.
constexpr std::span<const Param> command_params() {
  return detail::kCommandParams;
}

/// Whether the parameter takes a value (an option with an argument, or the positional).
constexpr bool takes_value(ParamKind kind) noexcept {
  return kind != ParamKind::flag && kind != ParamKind::paired_flag && kind != ParamKind::info;
}

/// `arguments` with every absent value that has a declared default set to it (flags default to
/// false). What `main` runs with, so that a library call and a command line agree.
MainArguments with_declared_defaults(MainArguments arguments);

/// The types a declared default can have: bool, int, float and str.
template <class T>
concept ParamType = std::same_as<T, bool> || std::same_as<T, std::int64_t> ||
    std::same_as<T, double> || std::same_as<T, std::string>;

/// The declared default of the first parameter whose destination is `name`. A flag without a
/// declared default defaults to false. Raises ValueError "No such parameter: {name}" or, when
/// the default is not a T, "type(default) = {type} param_type = {type}".
template <ParamType T>
T get_param_default(std::span<const Param> params, std::string_view name);

/// `value` when present, else the declared default (see get_param_default).
template <ParamType T>
T apply_param_default(std::span<const Param> params, std::string_view name,
                      std::optional<T> value) {
  return value ? std::move(*value) : get_param_default<T>(params, name);
}

}  // namespace quarl
