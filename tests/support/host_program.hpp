// Runs the build machine's own checkers (Pillow through /usr/bin/python3, tiffinfo, exrheader,
// apngdis) from tests on either build. On POSIX that is the shell as usual. Under Wine a Linux
// program starts with CreateProcessW, but the exit code Wine then reports is garbage: the shell
// prints the real one after the output as a marker line, and the verdict is read from there.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl::testing_support {

/// What a checker run on the build machine printed (standard output and error merged) and its
/// exit status; -1 when it did not run or its status was lost.
struct HostRun {
  int status = -1;
  std::string output;
};

/// `path` as the build machine's programs name it: under Wine the Unix name behind a drive path
/// (Z:/x/y and Z:\x\y are /x/y; the C: drive lies inside the Wine prefix).
inline std::string host_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  // Wine's own export knows every drive mapping; it is absent on a real Windows.
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix) {
    if (char* unix_name = to_unix(absolute.c_str())) {
      std::string name(unix_name);
      ::HeapFree(::GetProcessHeap(), 0, unix_name);
      return name;
    }
  }
  std::string text = generic_utf8(absolute);
  if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
  return text;
#else
  return path_to_utf8(path);
#endif
}

/// `host_path(path)` quoted for the shell text `run_host_command` takes.
inline std::string host_quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : host_path(path)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace host_detail {

inline constexpr char kExitMarker[] = "\n@exit=";

#ifdef _WIN32
// Starts the host's /bin/sh with `script`; everything it writes. Wine neither hands a Windows
// pipe to a Linux program nor waits for one to end, so the shell writes into a file of its own
// and then makes a second file that says it is done.
inline std::string run_host_shell(const std::string& script) {
  const std::filesystem::path directory = make_unique_directory("quarl-host-");
  const std::filesystem::path captured = directory / "output";
  const std::filesystem::path done = directory / "done";
  const std::string redirected = "{ " + script + " ; } </dev/null >" + host_quoted(captured) +
                                 " 2>&1; : >" + host_quoted(done);
  // Z: is the host's root under Wine.
  const std::wstring shell = L"Z:\\bin\\sh";
  std::wstring command = L"/bin/sh -c " + windows_quoted(path_from_utf8(redirected).native());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::string output;
  if (::CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &started)) {
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    // Checkers take seconds at most; a lost shell must not hang the suite.
    for (int waited = 0; !std::filesystem::exists(done) && waited < 300000; waited += 10) {
      ::Sleep(10);
    }
    std::ifstream file(captured, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(file), {});
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return output;
}
#else
inline std::string run_host_shell(const std::string& script) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(script.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string output;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    output.append(buffer, got);
  }
  return output;
}
#endif

}  // namespace host_detail

/// Runs `command`, POSIX shell text naming paths through `host_quoted`, on the build machine.
inline HostRun run_host_command(const std::string& command) {
  // The status travels in the output on both builds, so both read it the same way.
  const std::string script =
      "{ " + command + " ; } 2>&1; quarl_status=$?; echo; echo \"@exit=$quarl_status\"";
  std::string output = host_detail::run_host_shell(script);
  HostRun run;
  const std::size_t marker = output.rfind(host_detail::kExitMarker);
  if (marker == std::string::npos) {
    run.output = std::move(output);
    return run;
  }
  run.status = std::atoi(output.c_str() + marker + sizeof host_detail::kExitMarker - 1);
  // From the line break added before the marker on, the output is ours.
  output.erase(marker);
  run.output = std::move(output);
  return run;
}

}  // namespace quarl::testing_support
