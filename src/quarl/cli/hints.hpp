// Hints: the one line after an error that leaves the user stuck, saying how to get on. Each is
// found from the failure's last line ("Kind: message") and the run's options.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarl/cli/params.hpp"

namespace quarl {

/// The hint for a failure of a file or of the run, from its failure line and the options the
/// run was given (defaults applied); none for a failure the user can act on as it is.
std::optional<std::string> hint_for_failure(std::string_view failure_line,
                                            const MainArguments& options);

/// The hint for a PATH that does not exist but names an image file (`quarl in.vtf out.png`):
/// the output file option; none for any other path.
std::optional<std::string> hint_for_missing_path(std::string_view path);

}  // namespace quarl
