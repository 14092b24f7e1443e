// What the temporary-file registry needs of the operating system, one implementation per
// platform (temporary_files_posix.cpp, temporary_files_windows.cpp). Only the registry uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace quarl::temporary_files_platform {

/// Zeroed memory shared with forked children and with new copies of the executable given
/// `handle`. Raises OSError.
void* create_shared_memory(std::size_t size, std::intptr_t& handle);
/// The memory `create_shared_memory` made in the controlling process, by its inherited handle.
void* map_shared_memory(std::intptr_t handle, std::size_t size);

/// This process's id, as the registry records owners.
std::int32_t current_process_id() noexcept;

/// Removes the file at the UTF-8 path; safe in a signal or console control handler.
void remove_file(const char* utf8_path) noexcept;

/// Creates an empty file at `path` only when nothing is there: true when made, false when
/// something exists. Raises OSError naming `directory` for any other failure.
bool create_new_file(const std::filesystem::path& path, const std::filesystem::path& directory);

/// Fills `bytes` from the system's random source; false when none answered.
bool random_bytes(std::span<unsigned char> bytes) noexcept;

/// Whether the interrupt handler runs on a thread of its own, beside the code it interrupts (a
/// console control handler), rather than on the interrupted thread (a signal handler).
#ifdef _WIN32
inline constexpr bool kHandlerHasItsOwnThread = true;
#else
inline constexpr bool kHandlerHasItsOwnThread = false;
#endif

/// Runs `remove_own_files` when the process is interrupted or asked to end (signals, console
/// events), then ends it as it would have ended. Interrupts that are ignored stay ignored.
void on_interrupt(void (*remove_own_files)() noexcept);

}  // namespace quarl::temporary_files_platform
