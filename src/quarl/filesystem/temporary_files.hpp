// Removal of half-written output files when the process is interrupted. The registry is the one
// piece of process-wide state that a signal handler must reach, so it is a fixed table of paths
// that the handler can read without allocating.
#pragma once

#include <filesystem>

namespace quarl {

/// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove every registered
/// temporary file and then end the process by the same signal. Signals that are ignored (a
/// worker ignores SIGINT) stay ignored. Safe to call more than once.
void install_temporary_file_cleanup();

/// Registers a temporary file for the lifetime of the guard; at most a few at a time per process.
class TemporaryFileRegistration {
 public:
  explicit TemporaryFileRegistration(const std::filesystem::path& path);
  ~TemporaryFileRegistration();
  TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
  TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

 private:
  int slot_;
};

}  // namespace quarl
