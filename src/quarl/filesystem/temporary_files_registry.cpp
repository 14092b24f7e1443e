// The registry of temporary files: a fixed table of paths in memory shared by the controlling
// process and its workers, which a signal or console control handler can read without
// allocating. What it needs of the operating system is in temporary_files_platform.hpp.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/temporary_files_platform.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

namespace platform = temporary_files_platform;

// Enough for every worker of a very wide pool to hold a file or two at once.
constexpr std::size_t kSlots = 1024;
constexpr std::size_t kPathCapacity = 4096;

// Who holds a slot (0: nobody; minus the holder's id while the slot is being freed) and whether
// its path is complete. Kept apart from the paths, so that a scan for a process's slots touches
// two pages, not one page per slot.
struct SlotState {
  std::atomic<std::int32_t> owner{0};
  std::atomic<bool> ready{false};
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the registry is shared between processes and read by signal handlers");

struct Registry {
  std::array<SlotState, kSlots> states;
  std::array<std::array<char, kPathCapacity>, kSlots> paths;  // UTF-8
};

// Process-wide by necessity: a handler has no other way to find the files. The memory is shared,
// so a process forked after it was made sees the same table, and a new copy of the executable
// started as a worker maps it through its handle; set once, before any handler that reads it is
// installed.
Registry* shared_registry = nullptr;
std::intptr_t registry_handle = -1;

// Closed by the interrupt handler before it removes this process's files; see FileCreation.
InterruptGate creation_gate;

Registry& registry() {
  if (shared_registry == nullptr) {
    // Fresh shared memory is zero: every slot is free.
    shared_registry =
        static_cast<Registry*>(platform::create_shared_memory(sizeof(Registry), registry_handle));
  }
  return *shared_registry;
}

void remove_slot_file(Registry& table, std::size_t slot) noexcept {
  if (table.states[slot].ready.load(std::memory_order_acquire)) {
    platform::remove_file(table.paths[slot].data());
  }
}

// Freeing a slot takes two steps. The first succeeds only if `holder` still holds it, and marks
// it as being freed, so that nobody can take it before it is free: a slot freed by somebody else
// and taken anew since is left to its new holder.
bool begin_release(Registry& table, std::size_t slot, std::int32_t holder) noexcept {
  std::int32_t expected = holder;
  return table.states[slot].owner.compare_exchange_strong(expected, -holder,
                                                          std::memory_order_acq_rel);
}

void finish_release(Registry& table, std::size_t slot) noexcept {
  table.states[slot].ready.store(false, std::memory_order_relaxed);
  table.states[slot].owner.store(0, std::memory_order_release);
}

void remove_own_files() noexcept {
  // A signal handler runs on the interrupted thread: a creation under way there cannot end.
  creation_gate.close(std::chrono::milliseconds(platform::kHandlerHasItsOwnThread ? 2000 : 0));
  if (Registry* table = shared_registry) {
    const std::int32_t self = platform::current_process_id();
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      if (table->states[slot].owner.load(std::memory_order_acquire) == self) {
        remove_slot_file(*table, slot);
      }
    }
  }
}

// Six letters and digits, as mkstemp would choose them. The system's random source gives every
// worker its own names; the clock and the process id stand in on a system without one.
std::string random_name_part() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> bits{};
  if (!platform::random_bytes(bits)) {
    static std::uint64_t counter = 0;
    std::uint64_t mix =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(platform::current_process_id()) << 32) ^
        (++counter * 0x9e3779b97f4a7c15u);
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
  registry();  // made before any worker starts, so all of them share it
  platform::on_interrupt(remove_own_files);
}

std::intptr_t temporary_file_registry_handle() {
  registry();
  return registry_handle;
}

void adopt_temporary_file_registry(std::intptr_t handle) {
  if (shared_registry != nullptr) throw RuntimeError("The temporary file registry is set already");
  shared_registry = static_cast<Registry*>(platform::map_shared_memory(handle, sizeof(Registry)));
  registry_handle = handle;
}

void remove_temporary_files_of(std::int64_t pid) noexcept {
  Registry* table = shared_registry;
  if (table == nullptr || pid <= 0) return;
  const auto holder = static_cast<std::int32_t>(pid);
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    std::atomic<std::int32_t>& owner = table->states[slot].owner;
    if (owner.load(std::memory_order_acquire) == holder && begin_release(*table, slot, holder)) {
      remove_slot_file(*table, slot);
      finish_release(*table, slot);
      continue;
    }
    // Two removers of one process's files can meet (a console handler and the thread that saw
    // the process end): the second waits until the first is done, so that neither returns with
    // the file still there. Bounded: the first may be a process that was ended meanwhile.
    for (int waited = 0; owner.load(std::memory_order_acquire) == -holder && waited < 1000;
         ++waited) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

FileCreation::FileCreation() noexcept : passage_(creation_gate) {}

TemporaryFileRegistration::TemporaryFileRegistration(const std::filesystem::path& path)
    : slot_(-1) {
  const std::string text = path_to_utf8(path);
  if (text.size() >= kPathCapacity) throw OSError("Temporary file path too long");
  Registry& table = registry();
  const std::int32_t self = platform::current_process_id();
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
  // A process ended from outside may have had its slot freed by another already.
  const auto slot = static_cast<std::size_t>(slot_);
  if (begin_release(*shared_registry, slot, platform::current_process_id())) {
    finish_release(*shared_registry, slot);
  }
}

TemporaryFile::TemporaryFile(const std::filesystem::path& directory) {
  // Collisions need 62^6 bad luck; a few retries cover a directory full of leftovers.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path_ = directory / (".quarl-" + random_name_part() + ".tmp");
    registration_.reset();
    registration_.emplace(path_);
    try {
      const FileCreation creation;
      if (platform::create_new_file(path_, directory)) return;
    } catch (...) {
      registration_.reset();
      throw;
    }
  }
  registration_.reset();
  throw OSError("Cannot create a file in " + quoted_form(path_to_utf8(directory)) +
                ": every name tried exists");
}

}  // namespace quarl
