// The command `quarl`: its option table, parsing, --help/--version/--credits, and the call of
// `main` with every parsed value.
#pragma once

namespace quarl {

/// The process entry: runs TaskRunner::initialize(), parses `argv` and runs `main`. Returns the
/// exit status (usage errors, --help, --version and --credits return without converting).
int run_command(int argc, char** argv);

}  // namespace quarl
