// The driver's warning and error messages, built from styled pieces; print each with one `echo`
// to standard error (which drops the styling where it is not a terminal).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quarl {

/// "Warning: Format {format} does not support compression control."
std::string compression_control_warning(std::string_view format_name);

/// "Warning: During processing of {task}, an output file was written to multiple times. ..."
/// `quoted_task` is the task's quoted form.
std::string overwrite_warning(std::string_view quoted_task);

/// "Error while processing {task}: {report}"; the report ends with a line end of its own.
std::string file_error_message(std::string_view quoted_task, std::string_view failure_report);

/// "Warning: No file was written. Did you mean to use the --always-write option?"
std::string no_file_written_warning();

/// "Warning: No VTF file was found in {directory}"; `quoted_directory` is its quoted form.
std::string no_texture_found_warning(std::string_view quoted_directory);

/// "hint: {text}": the line after an error that tells the user a way on.
std::string hint_message(std::string_view text);

/// What a run did, in one line: "Done in 3.2s: 48 files converted, 120 images written,
/// 3 existing files left alone, 2 files failed". Counts of 0 are left out, but for converted
/// files when nothing failed.
struct RunTotals {
  std::size_t converted = 0;
  std::size_t images_written = 0;
  std::size_t left_alone = 0;
  std::size_t failed = 0;
  double seconds = 0;
};
std::string run_summary(const RunTotals& totals);

/// The failed files listed again below the summary, one per line, at most `most` of them and
/// then "and N more"; `quoted_files` are their quoted forms.
std::string failed_files_list(std::span<const std::string> quoted_files, std::size_t most);

/// "Warning: {task} holds no image." for an input file that yields no image at all.
std::string no_image_warning(std::string_view quoted_task);

}  // namespace quarl
