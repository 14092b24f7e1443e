/*
 * Builds the texts the command line driver shows, without printing any of them. Small helpers
 * supply the yellow warning label and the bold parts, and each message joins these to plain text.
 * The summary and the list of failed files are assembled piece by piece from counts. Arguments
 * described as quoted are inserted as they are, so the caller must quote them first.
 */
#include "quarl/cli/messages.hpp"

#include <algorithm>
#include <cstdio>

#include "quarl/terminal/style.hpp"

namespace quarl {
namespace {

// The colon and blank stay outside the style, so only the word itself is coloured.
std::string warning() {
  return style("Warning", {.fg = NamedColor::yellow}) + ": ";
}
std::string bold(std::string_view text) {
  return style(text, {.bold = true});
}

}  // namespace

std::string compression_control_warning(std::string_view format_name) {
  return warning() + "Format " + bold(format_name) + " does not support compression control.";
}

std::string overwrite_warning(std::string_view quoted_task) {
  return warning() + "During processing of " + bold(quoted_task) +
         ", an output file was written to multiple times." +
         " This can be avoided by using extraction filters." +
         " This message will be shown only once.";
}

std::string file_error_message(std::string_view quoted_task, std::string_view failure_report) {
  // The report is appended unchanged, with its own line end, so none is added here.
  return style("Error", {.fg = NamedColor::red}) + " while processing " + bold(quoted_task) + ": " +
         std::string(failure_report);
}

std::string no_texture_found_warning(std::string_view quoted_directory) {
  return warning() + "No VTF file was found in " + bold(quoted_directory);
}

std::string hint_message(std::string_view text) {
  return style("hint", {.fg = NamedColor::cyan}) + ": " + std::string(text);
}

std::string run_summary(const RunTotals& totals) {
  // One decimal is kept, so 3.24 becomes "3.2s"; snprintf cuts off anything longer than the buffer
  // instead of overrunning it.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1fs", totals.seconds);
  // Only exactly 1 takes the singular, so 0 reads "0 files converted".
  const auto count = [](std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  std::string line = "Done in " + std::string(seconds) + ": ";
  line += count(totals.converted, "file converted", "files converted");
  if (totals.images_written > 0) {
    line += ", " + count(totals.images_written, "image written", "images written");
  }
  if (totals.left_alone > 0) {
    line +=
        ", " + count(totals.left_alone, "existing file left alone", "existing files left alone");
  }
  if (totals.failed > 0) {
    // The number is styled along with its words, so the whole failure part stands out in red.
    line += ", " + style(count(totals.failed, "file failed", "files failed"),
                         {.fg = NamedColor::red, .bold = true});
  }
  return line;
}

std::string failed_files_list(std::span<const std::string> quoted_files, std::size_t most) {
  std::string list = "Failed:";
  // Taking the smaller value keeps the loop inside the span. With 5 files and `most` 3, three are
  // listed, followed by "and 2 more"; with `most` 0 only the remainder line follows the title.
  const std::size_t shown = std::min(most, quoted_files.size());
  for (std::size_t i = 0; i < shown; ++i) list += "\n  " + quoted_files[i];
  if (quoted_files.size() > shown) {
    list += "\n  and " + std::to_string(quoted_files.size() - shown) + " more";
  }
  return list;
}

std::string no_image_warning(std::string_view quoted_task) {
  return warning() + bold(quoted_task) + " holds no image.";
}

std::string no_file_written_warning() {
  return warning() + "No file was written. Did you mean to use the " + bold("--always-write") +
         " option?";
}

}  // namespace quarl
