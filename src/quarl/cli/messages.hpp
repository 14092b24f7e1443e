// The driver's warning and error messages, built from styled pieces; print each with one `echo`
// to standard error (which drops the styling where it is not a terminal).
#pragma once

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

/// "Warning: {task} holds no image." for an input file that yields no image at all.
std::string no_image_warning(std::string_view quoted_task);

}  // namespace quarl
