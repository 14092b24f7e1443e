#include "quarl/cli/command.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarl/cli/help.hpp"
#include "quarl/cli/hints.hpp"
#include "quarl/cli/messages.hpp"
#include "quarl/cli/params.hpp"
#include "quarl/cli/slice.hpp"
#include "quarl/cli/version.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/overloaded.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/driver/main.hpp"
#include "quarl/filesystem/input_paths.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/terminal/console.hpp"
#include "quarl/terminal/style.hpp"
#include "quarl/vpk/names.hpp"

namespace quarl {
namespace {

// The help text below the usage line, one entry per paragraph; a line feed inside a paragraph is
// a forced line break (the link after the slice notation stays on a line of its own).
constexpr std::array<std::string_view, 17> kDescription{
    "Convert Valve Texture Format files into standard image files.",
    "PATH can be either file, or directory (in which case it is recursively searched for .vtf "
    "files, symbolic links are not followed), or VPK archive (a name ending in .vpk: its .vtf "
    "entries are converted; give the _dir.vpk file of a multi-part archive). Multiple paths may "
    "be provided.",
    "As the output path, it is possible to specify either file or directory.",
    "Specifying the output file is useful mostly for single-file conversions, with filters to "
    "ensure the output file will be written only once.",
    "If the output directory is not specified, images are output into the source directories "
    "(in-place conversion), and those of an archive into a directory beside it, named after it "
    "without _dir and .vpk. Otherwise, directory tree for any found files and archive entries "
    "will be reconstructed in the chosen directory.",
    "Output LDR/HDR format is selected by its common file name extension. It is recommended "
    "selecting one of the specifically supported image formats (PNG, APNG, TGA, TIFF, EXR). Other "
    "image formats have not been validated to work, but can be still selected. A secondary format "
    "specifically used to output animated image files can be selected after '|' (see default LDR "
    "format as an example). The \"skip\" format can be used to skip the write step entirely.",
    "For the specifically supported image formats, compression is configurable when saving the "
    "image. Lossless compression is enabled by default. Lossy compression is not used.",
    "The BGRA8888 format can store both LDR and compressed HDR images. The specific type is either "
    "auto-detected by looking at the input file name (roughly, if it contains \"hdr\" near the "
    "end), or can be set manually.",
    "It is possible to filter images to convert by min/max resolution (width & height), and by "
    "frames/faces/slices. The former supports exact or closest match. The latter supports "
    "selection by single index or via Python slice notation:\n"
    "https://docs.python.org/3/library/functions.html#slice",
    "Face index mapping: right (0), left, back, front, up, down, sphere map (6).",
    "After applying filters, only the highest-resolution mipmap is converted by default. "
    "Alternatively, all mipmaps of the high-resolution image can be converted.",
    "Animated textures are converted into an animated multi-frame image file by default. "
    "Alternatively, they can also be converted into single-frame images with animation disabled.",
    "The RGB/L and A channels are packed into one file by default. When output separately, "
    "resulting file names will be suffixed with \"_rgb\", \"_l\" or \"_a\".",
    "By default, image files are only written if they do not exist already. Alternatively, they "
    "can be overwritten, or writing can be disabled entirely.",
    "Images can also be read back to verify they have been written properly. Readback will error "
    "if data to be written do not match what is in the file.",
    "Worker is spawned for each logical core to run the conversion in parallel. Number of workers "
    "can be overridden. If set to 1, conversion is sequential. Sequential conversion enables more "
    "verbose errors to be printed.",
    "Exit status: Zero if all went successfully, non-zero if there was an error. Upon a "
    "recoverable error, conversion will proceed with the next file.",
};

constexpr std::string_view kCredits =
    "quarl - Valve Texture Format Converter\n"
    "Copyright (c) 2026 The quarl authors\n"
    "\n"
    "Source code: https://github.com/quarl-project/quarl\n"
    "Releases:    https://github.com/quarl-project/quarl/releases\n"
    "Wiki page:   https://developer.valvesoftware.com/wiki/Quarl\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of this software and associated documentation files (the \"Software\"), to deal\n"
    "in the Software without restriction, including without limitation the rights\n"
    "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "copies of the Software, and to permit persons to whom the Software is\n"
    "furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all\n"
    "copies or substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
    "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
    "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\n"
    "SOFTWARE.";

constexpr std::string_view kProgramName = "quarl";
constexpr std::string_view kUsageArguments = "[OPTIONS] [--] PATH...";

/// The parser declared from the parameter table, with each destination's option.
class CommandParser {
 public:
  explicit CommandParser(std::size_t help_width = kDefaultHelpWidth);
  CommandParser(const CommandParser&) = delete;
  CommandParser& operator=(const CommandParser&) = delete;

  CLI::App& app() { return app_; }
  /// Every destination's value, after a successful parse.
  MainArguments arguments() const;

 private:
  CLI::App app_;
  // Each destination's parameter with the option the parser declared for it.
  std::vector<std::pair<const Param*, const CLI::Option*>> options_;
};

void deliver(const Param& param, const CLI::Option& option, MainArguments& arguments);

const Param* find_option(std::string_view name);
const Param* first_info_option(std::span<const std::string> args);
int act_on_info_option(const Param& param, std::ostream& out);
int report_usage_error(const CLI::ParseError& error, std::ostream& err,
                       std::optional<std::string> hint = std::nullopt);
std::optional<std::string> hint_for_usage_error(const CLI::ParseError& error,
                                                std::span<const std::string> args);
std::optional<std::string> settle_output_file_format(MainArguments& arguments);
std::string validate(const Param& param, std::string& text);
std::string check_integer(const Param& param, const std::string& text);
std::optional<double> parse_float(std::string_view text);
std::string cli_group(std::string_view title);
std::string description();
std::vector<std::string_view> split_names(std::string_view names);
std::optional<std::string> lone_archive_part_error(const std::vector<std::filesystem::path>& paths);

}  // namespace

ParseOutcome parse_command_line(std::span<const std::string> args, std::ostream& out,
                                std::ostream& err) {
  if (args.empty()) {
    echo(out, help_page(help_width(terminal_columns(out))), false);
    return 0;
  }
  // --help, --version and --credits win over everything else, even a missing or wrong PATH, so
  // they are found before the parser converts and checks any value.
  if (const Param* info = first_info_option(args)) return act_on_info_option(*info, out);

  CommandParser parser;
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    parser.app().parse(reversed);
  } catch (const CLI::CallForHelp&) {
    echo(out, help_page(help_width(terminal_columns(out))), false);
    return 0;
  } catch (const CLI::ParseError& error) {
    return report_usage_error(error, err, hint_for_usage_error(error, args));
  }
  // The parser checks required arguments before unknown options; "-x.vtf" without "--" is then
  // reported as the unknown option it was read as, not as a missing PATH.
  MainArguments arguments = parser.arguments();
  if (arguments.paths.empty()) return report_usage_error(CLI::RequiredError("PATH"), err);
  if (const auto part = lone_archive_part_error(arguments.paths)) {
    return report_usage_error(CLI::ValidationError("PATH", *part), err);
  }
  if (const auto problem = settle_output_file_format(arguments)) {
    return report_usage_error(CLI::ValidationError("--output-file", *problem), err);
  }
  return arguments;
}

int run_command(int argc, char** argv) {
  prepare_console();
  std::vector<std::string> args = utf8_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  ParseOutcome outcome = parse_command_line(args, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&outcome)) return *status;
  main(std::get<MainArguments>(outcome));
}

std::string help_page(std::size_t width) {
  CommandParser parser(width);
  return parser.app().help();
}

std::string_view credits_text() {
  return kCredits;
}

namespace {

CommandParser::CommandParser(std::size_t help_width)
    : app_(description(), std::string(kProgramName)) {
  app_.formatter(std::make_shared<HelpFormatter>(kProgramName, kUsageArguments, description(),
                                                 command_params(), help_width));
  app_.set_help_flag();
  for (const Param& param : command_params()) {
    CLI::Option* option = nullptr;
    const std::string names(param.names);
    const std::string help(param.help);
    switch (param.kind) {
      case ParamKind::info:
        option = param.names.starts_with("--help") ? app_.set_help_flag(names, help)
                                                   : app_.add_flag(names)->description(help);
        break;
      case ParamKind::flag:
        option = app_.add_flag(names)->description(help)->disable_flag_override();
        break;
      case ParamKind::paired_flag:
        // "!" marks the off form; the last form given wins.
        option = app_.add_flag(names + ",!" + std::string(param.off_names))
                     ->description(help)
                     ->disable_flag_override();
        break;
      case ParamKind::paths:
        // Required, but checked after the parse (see parse_command_line).
        option = app_.add_option(names)->expected(-1)->multi_option_policy(
            CLI::MultiOptionPolicy::TakeAll);
        break;
      default:
        option = app_.add_option(names)
                     ->description(help)
                     ->type_name(std::string(shown_metavar(param)))
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        break;
    }
    if (takes_value(param.kind)) {
      option->check(
          CLI::Validator([&param](std::string& text) { return validate(param, text); }, ""));
    }
    if (!param.group.empty()) option->group(cli_group(param.group));
    if (!param.dest.empty()) options_.emplace_back(&param, option);
  }
}

MainArguments CommandParser::arguments() const {
  MainArguments arguments;
  for (const auto& [param, option] : options_) deliver(*param, *option, arguments);
  return arguments;
}

// Puts an option's parsed value into its destination field. A flag that was not given is false;
// every other option that was not given stays absent.
void deliver(const Param& param, const CLI::Option& option, MainArguments& arguments) {
  using Path = std::filesystem::path;
  const bool given = option.count() > 0;
  const auto text = [&] { return option.as<std::string>(); };
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](std::vector<Path> MainArguments::*field) {
                   for (const std::string& each : option.results()) {
                     (arguments.*field).push_back(path_from_utf8(each));
                   }
                 },
                 [&](std::optional<bool> MainArguments::*field) {
                   if (given) {
                     arguments.*field = option.as<bool>();
                   } else if (param.kind == ParamKind::flag) {
                     arguments.*field = false;
                   }
                 },
                 [&](std::optional<std::int64_t> MainArguments::*field) {
                   if (given) arguments.*field = parse_integer(text());
                 },
                 [&](std::optional<double> MainArguments::*field) {
                   if (given) arguments.*field = parse_float(text());
                 },
                 [&](std::optional<std::string> MainArguments::*field) {
                   if (given) arguments.*field = text();
                 },
                 [&](std::optional<Path> MainArguments::*field) {
                   if (given) arguments.*field = path_from_utf8(text());
                 },
                 [&](std::optional<IndexSlice> MainArguments::*field) {
                   if (given) arguments.*field = parse_slice(text());
                 },
                 [&](std::optional<ImageDynamicRange> MainArguments::*field) {
                   if (given) arguments.*field = parse_dynamic_range(text());
                 },
             },
             param.field);
}

const Param* find_option(std::string_view name) {
  for (const Param& param : command_params()) {
    if (param.kind == ParamKind::paths) continue;
    for (const std::string_view names : {param.names, param.off_names}) {
      for (const std::string_view candidate : split_names(names)) {
        if (candidate == name) return &param;
      }
    }
  }
  return nullptr;
}

// Reads the arguments the way the parser will: an option that takes a value consumes the next
// argument whatever it looks like ("-f --help" sets a format), "--" ends the options, and short
// options may be clustered ("-mh").
const Param* first_info_option(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") break;
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      const Param* param = find_option(arg.substr(0, equals));
      if (param == nullptr) continue;
      if (param->kind == ParamKind::info && equals == std::string_view::npos) return param;
      const bool value_attached = equals != std::string_view::npos && equals + 1 < arg.size();
      if (takes_value(param->kind) && !value_attached) ++i;
    } else if (arg.size() > 1 && arg.front() == '-') {
      for (std::size_t j = 1; j < arg.size(); ++j) {
        const Param* param = find_option(std::string{'-', arg[j]});
        if (param == nullptr) break;
        if (param->kind == ParamKind::info) return param;
        if (takes_value(param->kind)) {
          if (j + 1 == arg.size()) ++i;
          break;
        }
      }
    }
  }
  return nullptr;
}

int act_on_info_option(const Param& param, std::ostream& out) {
  if (param.names.starts_with("--help")) {
    echo(out, help_page(help_width(terminal_columns(out))), false);
  } else if (param.names == "--version") {
    echo(out, kVersion);
  } else {
    echo(out, kCredits);
  }
  return 0;
}

// The usage line, styled like the help page's, a pointer to the help page, the parser's message
// and, when there is one, a hint.
int report_usage_error(const CLI::ParseError& error, std::ostream& err,
                       std::optional<std::string> hint) {
  const HelpFormatter formatter(kProgramName, kUsageArguments, "", {});
  std::string text = formatter.write_usage(kProgramName, kUsageArguments) + "Try '" +
                     std::string(kProgramName) + " --help' for help.\n\n" +
                     "Error: " + error.what();
  if (hint) text += "\n" + hint_message(*hint);
  echo(err, text);
  return kUsageErrorStatus;
}

// A PATH that does not exist but names an image file was most likely meant as the output.
std::optional<std::string> hint_for_usage_error(const CLI::ParseError& error,
                                                std::span<const std::string> args) {
  const std::string_view message = error.what();
  for (const std::string& arg : args) {
    if (message.find("Path " + quoted_form(arg) + " does not exist.") != std::string_view::npos) {
      return hint_for_missing_path(arg);
    }
  }
  return std::nullopt;
}

// With -O FILE the file's extension names the format: -f and -F that were not given take it,
// and one that was given must name it among its formats. Not for --raw, which writes the stored
// bytes whatever the name. The problem, as a usage error, or none.
std::optional<std::string> settle_output_file_format(MainArguments& arguments) {
  if (!arguments.output_file || arguments.raw == true) return std::nullopt;
  const std::string shown = quoted_form(path_to_utf8(*arguments.output_file));
  const std::string extension = path_to_utf8(arguments.output_file->extension());
  if (extension.size() < 2) {
    if (arguments.ldr_format && arguments.hdr_format) return std::nullopt;
    return "File " + shown +
           " has no extension that names its format; add one, or choose the formats with -f and "
           "-F.";
  }
  const auto format = ImageIO::format_for_extension(std::string_view(extension).substr(1));
  if (!format) {
    return "File " + shown + ": no image format quarl writes has the extension " +
           quoted_form(extension) + ".";
  }
  const std::pair<std::optional<std::string> MainArguments::*, std::string_view> options[] = {
      {&MainArguments::ldr_format, "--ldr-format"}, {&MainArguments::hdr_format, "--hdr-format"}};
  for (const auto& [field, name] : options) {
    std::optional<std::string>& formats = arguments.*field;
    if (!formats) {
      formats = *format;
      continue;
    }
    bool named = false;
    for (std::string_view rest = *formats; !named;) {
      const std::size_t bar = rest.find('|');
      const std::string_view piece = rest.substr(0, bar);
      named = piece == "skip" || ImageIO::same_format(piece, *format);
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (!named) {
      return "File " + shown + " is a " + *format + " file, but " + std::string(name) + " is " +
             quoted_form(*formats) + ".";
    }
  }
  return std::nullopt;
}

// The check of one value of the parameter's kind: empty when valid, else the message. Choices are
// normalised in place so that the delivered value is the canonical one. Every value the run would
// refuse later is refused here, before any file is touched.
std::string validate(const Param& param, std::string& text) {
  // Links are followed, as stat(2) follows them.
  std::error_code ignored;
  const std::filesystem::file_status status =
      std::filesystem::status(path_from_utf8(text), ignored);
  const auto exists = [&] { return std::filesystem::exists(status); };
  const auto is_directory = [&] { return std::filesystem::is_directory(status); };
  switch (param.kind) {
    case ParamKind::paths:
      if (!exists()) return "Path " + quoted_form(text) + " does not exist.";
      return {};
    case ParamKind::directory:
      // A missing directory is made, with its parents, as the outputs are written into it.
      if (exists() && !is_directory()) return "Directory " + quoted_form(text) + " is a file.";
      return {};
    case ParamKind::non_directory:
      if (exists() && is_directory()) {
        return "File " + quoted_form(text) + " is a directory.";
      }
      return {};
    case ParamKind::integer:
    case ParamKind::non_negative_integer:
    case ParamKind::positive_integer:
      return check_integer(param, text);
    case ParamKind::floating:
      if (!parse_float(text)) return quoted_form(text) + " is not a valid float.";
      return {};
    case ParamKind::positive_float: {
      const auto value = parse_float(text);
      if (!value) return quoted_form(text) + " is not a valid float.";
      // Decoding multiplies by it in single precision; NaN fails both comparisons.
      if (!(*value > 0 && *value <= std::numeric_limits<float>::max())) {
        return quoted_form(text) + " is not a positive finite number.";
      }
      return {};
    }
    case ParamKind::dynamic_range:
      if (const auto range = parse_dynamic_range(text)) {
        text = std::string(to_string(*range));
        return {};
      }
      return quoted_form(text) + " is not one of 'ldr', 'hdr'.";
    case ParamKind::slice:
      try {
        parse_slice(text);
      } catch (const ValueError& error) {
        return error.what();
      }
      return {};
    default:
      return {};
  }
}

// A whole number (of 64 bits: larger ones are no valid integer) within the kind's range.
std::string check_integer(const Param& param, const std::string& text) {
  const auto value = parse_integer(text);
  if (!value) return quoted_form(text) + " is not a valid integer.";
  const std::string shown = std::to_string(*value);
  switch (param.kind) {
    case ParamKind::non_negative_integer:
      if (*value < 0) return shown + " is not in the range x>=0.";
      return {};
    case ParamKind::positive_integer:
      if (param.maximum && (*value < 1 || *value > *param.maximum)) {
        return shown + " is not in the range 1<=x<=" + std::to_string(*param.maximum) + ".";
      }
      if (*value < 1) return shown + " is not in the range x>=1.";
      return {};
    default:
      return {};
  }
}

std::optional<double> parse_float(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  const char* const end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// The parser takes group names without line breaks; the table's titles keep theirs for the help
// page, where they separate the groups.
std::string cli_group(std::string_view title) {
  const std::size_t first = title.find_first_not_of("\n ");
  return std::string(first == std::string_view::npos ? title : title.substr(first));
}

// The help text below the usage line: the paragraphs, each separated by an empty line.
std::string description() {
  std::string text;
  for (const std::string_view paragraph : kDescription) {
    if (!text.empty()) text += "\n\n";
    text += paragraph;
  }
  return text;
}

std::vector<std::string_view> split_names(std::string_view names) {
  std::vector<std::string_view> out;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    out.push_back(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
  }
  return out;
}

// A numbered part of a VPK archive given without its "_dir.vpk": the usage error that names the
// file to give instead. Beside its "_dir.vpk", as a shell pattern gives it, a part is no error.
std::optional<std::string> lone_archive_part_error(
    const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) continue;
    const auto dir_file = vpk_dir_of_part(path);
    if (!dir_file) continue;
    const std::filesystem::path wanted = absolute_input_path(*dir_file);
    if (std::none_of(paths.begin(), paths.end(), [&](const std::filesystem::path& given) {
          return absolute_input_path(given) == wanted;
        })) {
      return vpk_part_usage_error(path);
    }
  }
  return std::nullopt;
}

}  // namespace
}  // namespace quarl
