// Removal of half-written output files when a process is interrupted or killed. The registry is
// the one piece of state that a signal handler must reach, so it is a fixed table of paths that
// the handler can read without allocating; the table is shared with the worker processes forked
// after it was made, so that the controlling process can remove what a killed worker left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "quarl/core/interrupt_gate.hpp"

namespace quarl {

/// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove every temporary file
/// this process registered and then end the process by the same signal. Signals that are ignored
/// (a worker ignores SIGINT) stay ignored. Call it before any worker process starts, so that the
/// workers share the registry. Safe to call more than once.
void install_temporary_file_cleanup();

/// The handle through which a new copy of the executable started as a worker shares this
/// process's registry (a descriptor on POSIX, an inheritable mapping handle on Windows). Makes
/// the registry when there is none yet.
std::intptr_t temporary_file_registry_handle();

/// In a worker started as a new copy of the executable, first thing: use the controller's
/// registry, so that the controller can remove what this worker leaves when it is killed.
void adopt_temporary_file_registry(std::intptr_t handle);

/// Removes the temporary files that the process `pid` registered and still held when it ended:
/// what a worker killed by SIGKILL left behind. Call it only once that process has been reaped.
void remove_temporary_files_of(std::int64_t pid) noexcept;

/// Brackets the creation of a file where an interrupt handler may run on another thread (as
/// Windows runs console handlers) and end the process right after its pass over the files: once
/// the handler has begun, no creation starts (the caller waits for the end of the process, which
/// the handler brings), and one under way is finished before the handler's pass, so that the file
/// is there to be removed.
class FileCreation {
 public:
  FileCreation() noexcept;

 private:
  InterruptGate::Passage passage_;
};

/// Registers a temporary file for the lifetime of the guard, before the file is created, so that
/// no moment exists at which the file is there but unknown to the registry. At most a few at a
/// time per process.
class TemporaryFileRegistration {
 public:
  explicit TemporaryFileRegistration(const std::filesystem::path& path);
  ~TemporaryFileRegistration();
  TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
  TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

 private:
  int slot_;
};

/// A new, empty file named ".quarl-XXXXXX.tmp" (six random letters and digits) in `directory`,
/// created only after its name was registered, with the permissions of a plain create (0666 less
/// the umask), so that it can be renamed into place as it is. The registration ends with the
/// returned object.
class TemporaryFile {
 public:
  /// Raises OSError when no file can be created in `directory`.
  explicit TemporaryFile(const std::filesystem::path& directory);
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<TemporaryFileRegistration> registration_;
};

}  // namespace quarl
