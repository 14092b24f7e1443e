#include "quarl/filesystem/temporary_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

constexpr int kSlots = 8;
constexpr std::size_t kPathCapacity = 4096;

struct Slot {
  std::atomic<bool> used{false};
  char path[kPathCapacity];
};

// Process-wide by necessity: a signal handler has no other way to find the files.
std::array<Slot, kSlots> registry;

constexpr std::array kCleanupSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_temporary_files_and_die(int signal_number) {
  for (auto& slot : registry) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void install_temporary_file_cleanup() {
  for (int signal_number : kCleanupSignals) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_files_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

TemporaryFileRegistration::TemporaryFileRegistration(const std::filesystem::path& path)
    : slot_(-1) {
  const std::string& text = path.native();
  if (text.size() >= kPathCapacity) throw OSError("Temporary file path too long");
  for (int i = 0; i < kSlots; ++i) {
    if (!registry[i].used.load(std::memory_order_relaxed)) {
      std::memcpy(registry[i].path, text.c_str(), text.size() + 1);
      registry[i].used.store(true, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
  throw RuntimeError("Too many temporary files open at once");
}

TemporaryFileRegistration::~TemporaryFileRegistration() {
  registry[slot_].used.store(false, std::memory_order_release);
}

}  // namespace quarl
