// Which processes a test's process (or the program it started) has as children, and whether a
// process has ended, on either system.
#pragma once

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarl::testing_support {

#ifdef _WIN32

inline std::int64_t own_pid() {
  return static_cast<std::int64_t>(::GetCurrentProcessId());
}

/// Whether the process has ended (or never existed).
inline bool process_ended(std::int64_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  DWORD code = 0;
  const bool ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  ::CloseHandle(process);
  return ended;
}

namespace detail {
// When the process started, in the system's 100 ns ticks; 0 when that cannot be read.
inline std::uint64_t started_at(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool read = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
  ::CloseHandle(process);
  return read ? (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime : 0;
}
}  // namespace detail

/// The running processes whose parent is `parent`. Windows keeps a process's parent id after the
/// parent ends, and gives the id to a new process later: one that started before `parent` (Wine's
/// desktop, started by an earlier program that had the id) is not its child.
inline std::vector<std::int64_t> children_of(std::int64_t parent) {
  std::vector<std::int64_t> children;
  const std::uint64_t parent_start = detail::started_at(static_cast<DWORD>(parent));
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    // A pid can outlive its process in the list for a moment; only a running one counts.
    if (entry.th32ParentProcessID == parent && !process_ended(entry.th32ProcessID) &&
        detail::started_at(entry.th32ProcessID) >= parent_start) {
      children.push_back(entry.th32ProcessID);
    }
  }
  ::CloseHandle(snapshot);
  return children;
}

#else

inline std::int64_t own_pid() {
  return ::getpid();
}

namespace detail {
// The fields of /proc/PID/stat after the command name, which may hold blanks and parentheses.
inline std::string stat_fields(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  return line.substr(line.rfind(')') + 2);
}
}  // namespace detail

/// Whether the process has ended: gone, or a zombie that nobody will run again.
inline bool process_ended(std::int64_t pid) {
  const std::string fields = detail::stat_fields(pid);
  return fields.empty() || fields[0] == 'Z';
}

/// The processes whose parent is `parent`, zombies included.
inline std::vector<std::int64_t> children_of(std::int64_t parent) {
  std::vector<std::int64_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream fields(detail::stat_fields(std::stoll(name)));
    char state = 0;
    std::int64_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoll(name));
  }
  return children;
}

#endif

/// The processes whose parent is this one.
inline std::vector<std::int64_t> child_processes() {
  return children_of(own_pid());
}

}  // namespace quarl::testing_support
