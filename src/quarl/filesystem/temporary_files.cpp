#include "quarl/filesystem/temporary_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"

namespace quarl {
namespace {

// Enough for every worker of a very wide pool to hold a file or two at once.
constexpr std::size_t kSlots = 1024;
constexpr std::size_t kPathCapacity = 4096;

// Who holds a slot (0: nobody) and whether its path is complete. Kept apart from the paths, so
// that a scan for a process's slots touches two pages, not one page per slot.
struct SlotState {
  std::atomic<std::int32_t> owner{0};
  std::atomic<bool> ready{false};
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the registry is shared between processes and read by signal handlers");

struct Registry {
  std::array<SlotState, kSlots> states;
  std::array<std::array<char, kPathCapacity>, kSlots> paths;
};

constexpr std::array kCleanupSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Process-wide by necessity: a signal handler has no other way to find the files. The mapping is
// shared, so a process forked after it was made sees the same table, and a new copy of the
// executable started as a worker maps it through its descriptor; set once, before any signal
// handler that reads it is installed.
Registry* shared_registry = nullptr;
int registry_descriptor = -1;

Registry* map_registry(int descriptor) {
  void* memory =
      ::mmap(nullptr, sizeof(Registry), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (memory == MAP_FAILED) throw_os_error("Cannot set up the temporary file registry", errno);
  return static_cast<Registry*>(memory);
}

Registry& registry() {
  if (shared_registry == nullptr) {
    const int descriptor = ::memfd_create("quarl-temporary-files", MFD_CLOEXEC);
    if (descriptor < 0 || ::ftruncate(descriptor, sizeof(Registry)) != 0) {
      throw_os_error("Cannot set up the temporary file registry", errno);
    }
    // A fresh file reads as zeros: every slot is free.
    shared_registry = map_registry(descriptor);
    registry_descriptor = descriptor;
  }
  return *shared_registry;
}

void unlink_slot(Registry& table, std::size_t slot) noexcept {
  if (table.states[slot].ready.load(std::memory_order_acquire)) ::unlink(table.paths[slot].data());
}

void release_slot(Registry& table, std::size_t slot) noexcept {
  table.states[slot].ready.store(false, std::memory_order_relaxed);
  table.states[slot].owner.store(0, std::memory_order_release);
}

extern "C" void remove_temporary_files_and_die(int signal_number) {
  if (Registry* table = shared_registry) {
    const std::int32_t self = ::getpid();
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      if (table->states[slot].owner.load(std::memory_order_acquire) == self) {
        unlink_slot(*table, slot);
      }
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Six letters and digits, as mkstemp would choose them. getrandom gives every forked worker its
// own names; the clock and the process id stand in on a system without it.
std::string random_name_part() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> bits{};
  if (::getrandom(bits.data(), bits.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bits.size())) {
    static std::uint64_t counter = 0;
    std::uint64_t mix =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter * 0x9e3779b97f4a7c15u);
    for (auto& byte : bits) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      mix ^= mix >> 29;
    }
  }
  std::string part(bits.size(), ' ');
  for (std::size_t i = 0; i < bits.size(); ++i)
    part[i] = kAlphabet[bits[i] % (sizeof kAlphabet - 1)];
  return part;
}

}  // namespace

void install_temporary_file_cleanup() {
  registry();  // made before any worker is forked, so all of them share it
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

std::intptr_t temporary_file_registry_handle() {
  registry();
  return registry_descriptor;
}

void adopt_temporary_file_registry(std::intptr_t handle) {
  if (shared_registry != nullptr) throw RuntimeError("The temporary file registry is set already");
  const int descriptor = static_cast<int>(handle);
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  shared_registry = map_registry(descriptor);
  registry_descriptor = descriptor;
}

void remove_temporary_files_of(std::int64_t pid) noexcept {
  Registry* table = shared_registry;
  if (table == nullptr || pid <= 0) return;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (table->states[slot].owner.load(std::memory_order_acquire) == pid) {
      unlink_slot(*table, slot);
      release_slot(*table, slot);
    }
  }
}

TemporaryFileRegistration::TemporaryFileRegistration(const std::filesystem::path& path)
    : slot_(-1) {
  const std::string& text = path.native();
  if (text.size() >= kPathCapacity) throw OSError("Temporary file path too long");
  Registry& table = registry();
  const std::int32_t self = ::getpid();
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    std::int32_t free = 0;
    if (table.states[slot].owner.compare_exchange_strong(free, self, std::memory_order_acq_rel)) {
      std::memcpy(table.paths[slot].data(), text.c_str(), text.size() + 1);
      table.states[slot].ready.store(true, std::memory_order_release);
      slot_ = static_cast<int>(slot);
      return;
    }
  }
  throw RuntimeError("Too many temporary files open at once");
}

TemporaryFileRegistration::~TemporaryFileRegistration() {
  release_slot(*shared_registry, static_cast<std::size_t>(slot_));
}

TemporaryFile::TemporaryFile(const std::filesystem::path& directory) {
  // Collisions need 62^6 bad luck; a few retries cover a directory full of leftovers.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path_ = directory / (".quarl-" + random_name_part() + ".tmp");
    registration_.reset();
    registration_.emplace(path_);
    const int descriptor =
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor >= 0) {
      ::close(descriptor);
      return;
    }
    if (errno != EEXIST) {
      const int error = errno;
      registration_.reset();
      throw_os_error("Cannot create a file in " + quoted_form(directory.native()), error);
    }
  }
  registration_.reset();
  throw_os_error("Cannot create a file in " + quoted_form(directory.native()), EEXIST);
}

}  // namespace quarl
