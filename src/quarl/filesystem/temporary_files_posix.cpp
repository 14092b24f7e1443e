// POSIX side of the temporary-file registry: a memfd mapping, signal handlers, unlink.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/temporary_files_platform.hpp"

namespace quarl::temporary_files_platform {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set before the handlers that call it are installed.
void (*remove_before_dying)() noexcept = nullptr;

// The signal being handled is blocked while this runs, so raise leaves it pending; once the
// handler returns, the default action ends the process and its parent sees a death by that signal.
extern "C" void remove_files_and_die(int signal_number) {
  if (remove_before_dying != nullptr) remove_before_dying();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void* map(int descriptor, std::size_t size) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (memory == MAP_FAILED) throw_os_error("Cannot set up the temporary file registry", errno);
  return memory;
}

}  // namespace

void* create_shared_memory(std::size_t size, std::intptr_t& handle) {
  // A file rather than anonymous memory, so that a new copy of the executable can map it too.
  const int descriptor = ::memfd_create("quarl-temporary-files", MFD_CLOEXEC);
  // A new memfd is empty: ftruncate grows it to `size` with zeros, and without that touching the
  // mapping would end in SIGBUS.
  if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
    throw_os_error("Cannot set up the temporary file registry", errno);
  }
  // The descriptor stays open after the mapping, since it is the handle by which another process
  // maps the same memory.
  handle = descriptor;
  return map(descriptor, size);
}

// `size` must not exceed what create_shared_memory was given. Close-on-exec is set so that
// programs started from this process do not inherit the descriptor.
void* map_shared_memory(std::intptr_t handle, std::size_t size) {
  const int descriptor = static_cast<int>(handle);
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return map(descriptor, size);
}

std::int32_t current_process_id() noexcept {
  return ::getpid();
}

void remove_file(const char* utf8_path) noexcept {
  ::unlink(utf8_path);
}

bool create_new_file(const std::filesystem::path& path, const std::filesystem::path& directory) {
  // O_EXCL makes the check and the creation one step, so two processes cannot both get the same
  // name; a symbolic link at `path` counts as existing, even a dangling one.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (descriptor >= 0) {
    ::close(descriptor);
    return true;
  }
  if (errno == EEXIST) return false;
  throw_os_error("Cannot create a file in " + quoted_form(directory.native()), errno);
}

bool random_bytes(std::span<unsigned char> bytes) noexcept {
  // GRND_NONBLOCK fails instead of waiting for a random source that is not ready yet; a short
  // count is reported as false too.
  return ::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) ==
         static_cast<ssize_t>(bytes.size());
}

void on_interrupt(void (*remove_own_files)() noexcept) {
  remove_before_dying = remove_own_files;
  for (int signal_number : kCleanupSignals) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_files_and_die;
    sigemptyset(&action.sa_mask);
    // With all four signals blocked during the handler, a second one cannot cut the removal short.
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace quarl::temporary_files_platform
#endif
