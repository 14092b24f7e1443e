/*
 * Picks one line of advice by matching the wording of an error. A failure line is tested against
 * three fixed phrases in turn, and the first that fits decides the answer, with the run's LDR
 * format consulted for one of them. A missing path is judged by its extension alone. The phrases
 * must stay equal to the wording of the errors, or the hint silently disappears.
 */
#include "quarl/cli/hints.hpp"

#include <filesystem>

#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

constexpr std::string_view kOneImage = " holds one image, got ";
constexpr std::string_view kCannotHold = " cannot hold ";
constexpr std::string_view kUnknownFormat = "ValueError: Unknown image format: ";

// The format a "Format NAME ..." message is about, when the line is one.
std::optional<std::string_view> format_named(std::string_view failure_line,
                                             std::string_view predicate) {
  constexpr std::string_view kStart = "ValueError: Format ";
  if (!failure_line.starts_with(kStart)) return std::nullopt;
  const std::string_view rest = failure_line.substr(kStart.size());
  const std::size_t end = rest.find(predicate);
  // An empty name counts as no match, so callers never get a blank format.
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  return rest.substr(0, end);
}

// Without a '|', find gives npos and the whole text is returned: "tiff|apng" and "tiff" both give
// "tiff".
std::string first_piece(const std::string& formats) {
  return formats.substr(0, formats.find('|'));
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::optional<std::string> hint_for_failure(std::string_view failure_line,
                                            const MainArguments& options) {
  if (const auto format = format_named(failure_line, kOneImage)) {
    const std::string single = first_piece(options.ldr_format.value_or("tiff"));
    // Adding "|apng" to -f helps only if the failing format is the LDR one and not already APNG.
    // With -f tiff, a failure about tiff suggests 'tiff|apng'; a failing HDR format falls through
    // to --no-animate.
    if (!ImageIO::same_format(*format, "apng") && ImageIO::same_format(*format, single)) {
      return "use -f '" + single +
             "|apng' (quoted, so that the shell keeps the |) to write animations as APNG, or "
             "--no-animate to write each frame as an image of its own";
    }
    return "use --no-animate to write each frame as an image of its own";
  }
  if (const auto format = format_named(failure_line, kCannotHold)) {
    // Searching from the phrase onward keeps the format's own name out of the test for " float".
    const std::string_view rest = failure_line.substr(failure_line.find(kCannotHold));
    if (rest.find(" float") != std::string_view::npos) {
      return "use --hdr-to-ldr to write HDR images as clipped 8-bit sRGB, or -F exr to keep "
             "them as OpenEXR";
    }
    return std::nullopt;
  }
  if (failure_line.starts_with(kUnknownFormat)) {
    return "quarl writes these formats: " + joined(ImageIO::format_names()) +
           ", and \"skip\" writes nothing";
  }
  return std::nullopt;
}

std::optional<std::string> hint_for_missing_path(std::string_view path) {
  std::string extension = path_to_utf8(path_from_utf8(path).extension());
  // The extension includes its dot, so anything shorter than two characters has nothing to look
  // up.
  if (extension.size() < 2) return std::nullopt;
  const auto format = ImageIO::format_for_extension(std::string_view(extension).substr(1));
  // A missing .vtf is more likely a mistyped input than an intended output, so it gets no hint.
  if (!format || *format == "vtf") return std::nullopt;
  return "to name the output file, use -O " + quoted_form(path);
}

}  // namespace quarl
