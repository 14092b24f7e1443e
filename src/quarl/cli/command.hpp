// The command `quarl`: parses the command line against the parameter table, acts on --help,
// --version and --credits, and calls `main` with every parsed value.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quarl/cli/params.hpp"

namespace quarl {

/// Exit status of a usage error (bad option, bad value, missing PATH).
inline constexpr int kUsageErrorStatus = 2;

/// The parsed arguments for `main`, or the exit status when the command ends here (0 after the
/// help page, the version or the credits; kUsageErrorStatus after a usage error).
using ParseOutcome = std::variant<MainArguments, int>;

/// Parses the arguments that follow the program name. Help, version and credits go to `out`;
/// usage errors, with the usage line, to `err`. Nothing else is done: no file is read or written
/// beyond checking that the given paths exist.
ParseOutcome parse_command_line(std::span<const std::string> args, std::ostream& out,
                                std::ostream& err);

/// Parses `argv` and runs `main`, which ends the process. Returns only when the command ends
/// before `main` (help, version, credits, usage errors), with the exit status.
int run_command(int argc, char** argv);

/// The help page as printed by --help, laid out for `width` columns, with the styles it shows on
/// a terminal (print it with `echo`, which removes them elsewhere).
std::string help_page(std::size_t width = 80);

/// The text printed by --credits.
std::string_view credits_text();

}  // namespace quarl
