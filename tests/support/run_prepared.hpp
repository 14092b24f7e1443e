// Runs the built quarl binary as run_program does, with something done in the child process just
// before quarl starts: lowering its limits (memory, file size) or dropping its privileges. POSIX
// only, as fork is; the resource use of the run comes back with its output.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace quarl::testing_support {

struct PreparedRun {
  int status = -1;  // the exit status; -1 when quarl did not end normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // of quarl and every process it waited for
};

/// Runs quarl with `arguments` (shell text, split as run_program splits it on Windows), calling
/// `prepare` in the child first; standard output and error go to files opened before `prepare`
/// runs, so that a child without privileges can still write them.
inline PreparedRun run_program_prepared(const std::string& arguments,
                                        const std::function<void()>& prepare) {
  ScratchDirectory captured;
  const auto out_path = captured.path() / "out";
  const auto err_path = captured.path() / "err";
  std::vector<std::string> words = shell_words(arguments);
  words.insert(words.begin(), QUARL_BINARY);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    prepare();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  for (const int fd : {in, out, err}) ::close(fd);
  PreparedRun run;
  int raw = 0;
  rusage usage{};
  if (child > 0 && ::wait4(child, &raw, 0, &usage) == child) {
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    run.peak_rss_kib = usage.ru_maxrss;
  }
  run.out = slurp_text(out_path);
  run.err = slurp_text(err_path);
  return run;
}

}  // namespace quarl::testing_support
#endif
