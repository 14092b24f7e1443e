// Runs the built quarl binary as a user would: through a shell, with standard output and standard
// error captured in files (so neither is a terminal) and no standard input.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_directory.hpp"

namespace quarl::testing_support {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

/// `arguments` is shell text: quote paths that may hold blanks.
inline ProgramRun run_program(const std::string& arguments) {
  ScratchDirectory captured;
  const auto out_path = captured.path() / "out";
  const auto err_path = captured.path() / "err";
  const std::string command = std::string("'") + QUARL_BINARY + "' " + arguments + " >'" +
                              out_path.string() + "' 2>'" + err_path.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  const auto slurp = [](const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out_path), slurp(err_path)};
}

/// A path quoted for the shell.
inline std::string shell_quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.native()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace quarl::testing_support
