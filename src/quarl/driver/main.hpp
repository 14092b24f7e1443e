// The conversion driver: builds one pipeline from the options, makes one task per input file,
// runs the tasks and reports warnings, per-file errors and the exit status.
#pragma once

#include "quarl/cli/params.hpp"

namespace quarl {

/// Runs the conversion and returns the exit status (0 or 1). A failure while the run is being
/// built is not caught here: it propagates to the caller.
int run_main(const MainArguments& arguments);

/// Runs the conversion and ends the process with its exit status; a failure while the run is
/// being built ends it with status 1 and the failure's report on standard error.
[[noreturn]] void main(const MainArguments& arguments);

}  // namespace quarl
