#include "quarl/cli/messages.hpp"

#include "quarl/terminal/style.hpp"

namespace quarl {
namespace {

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
  return style("Error", {.fg = NamedColor::red}) + " while processing " + bold(quoted_task) + ": " +
         std::string(failure_report);
}

std::string no_image_warning(std::string_view quoted_task) {
  return warning() + bold(quoted_task) + " holds no image.";
}

std::string no_file_written_warning() {
  return warning() + "No file was written. Did you mean to use the " + bold("--always-write") +
         " option?";
}

}  // namespace quarl
