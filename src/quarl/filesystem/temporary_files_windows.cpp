// Windows side of the temporary-file registry: an inheritable file mapping, a console control
// handler, wide-character file calls.
#ifdef _WIN32
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/temporary_files_platform.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl::temporary_files_platform {
namespace {

// Set before the handler that calls it is installed.
void (*remove_before_ending)() noexcept = nullptr;

// Runs on a thread of its own, last of this process's handlers. It ends the process itself, at
// once, as a signal does on POSIX: the main thread may be in the middle of a write, and the
// default handler ends the process with status 0 under Wine, which would report an interrupted
// run as a success. Files still open here were opened shareable for deletion and go when the
// process's handles close.
BOOL WINAPI remove_files_on_event(DWORD) {
  if (remove_before_ending != nullptr) remove_before_ending();
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

[[noreturn]] void fail(const std::string& what, DWORD error = ::GetLastError()) {
  throw OSError(what + ": Windows error " + std::to_string(error));
}

void* map(HANDLE mapping, std::size_t size) {
  void* memory = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (memory == nullptr) fail("Cannot set up the temporary file registry");
  return memory;
}

}  // namespace

void* create_shared_memory(std::size_t size, std::intptr_t& handle) {
  // Inheritable, so that workers started as new copies reach it by its number.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto wide = static_cast<unsigned long long>(size);
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE,
                                        static_cast<DWORD>(wide >> 32),
                                        static_cast<DWORD>(wide & 0xFFFFFFFFu), nullptr);
  if (mapping == nullptr) fail("Cannot set up the temporary file registry");
  handle = reinterpret_cast<std::intptr_t>(mapping);
  return map(mapping, size);
}

void* map_shared_memory(std::intptr_t handle, std::size_t size) {
  return map(reinterpret_cast<HANDLE>(handle), size);
}

std::int32_t current_process_id() noexcept {
  return static_cast<std::int32_t>(::GetCurrentProcessId());
}

void remove_file(const char* utf8_path) noexcept {
  // No allocation: the handler may run while another thread holds the heap.
  wchar_t wide[4096];
  if (::MultiByteToWideChar(CP_UTF8, 0, utf8_path, -1, wide, 4096) > 0) ::DeleteFileW(wide);
}

bool create_new_file(const std::filesystem::path& path, const std::filesystem::path& directory) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
  fail("Cannot create a file in " + quoted_form(path_to_utf8(directory)), error);
}

bool random_bytes(std::span<unsigned char> bytes) noexcept {
  for (unsigned char& byte : bytes) {
    unsigned int value = 0;
    if (::rand_s(&value) != 0) return false;
    byte = static_cast<unsigned char>(value);
  }
  return true;
}

void on_interrupt(void (*remove_own_files)() noexcept) {
  remove_before_ending = remove_own_files;
  ::SetConsoleCtrlHandler(remove_files_on_event, TRUE);
}

}  // namespace quarl::temporary_files_platform
#endif
