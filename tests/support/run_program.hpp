// Runs the built quarl binary as a user would, with standard output and standard error captured
// in files (so neither is a terminal) and no standard input: through a shell on POSIX, and on
// Windows with CreateProcessW after splitting the same shell text into arguments, so that the
// tests read alike on both. Output is returned with CRLF line ends turned into LF.
#pragma once

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/filesystem/utf8_path.hpp"
#include "support/scratch_directory.hpp"

namespace quarl::testing_support {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::string unix_text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix_text += text[i];
  }
  return unix_text;
}

/// A path quoted for the shell text that `run_program` takes.
inline std::string shell_quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path_to_utf8(path)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Shell text split into words as a POSIX shell does it for the quoting that tests use: single
/// quotes, double quotes, backslash escapes, blanks between words.
inline std::vector<std::string> shell_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      word += text.substr(i + 1, end - i - 1);
      i = end;
      in_word = true;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        word += text[i];
      }
      in_word = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

#ifdef _WIN32
/// One argument quoted for a Windows command line (CommandLineToArgvW's rules).
inline std::wstring windows_quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

/// Runs `program` with `arguments` (UTF-8), its output and errors into files; its exit code.
/// With `peak_working_set`, also the most memory the process held (0 when not known).
inline int run_windows_process(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& out_path,
                               const std::filesystem::path& err_path,
                               std::size_t* peak_working_set = nullptr) {
  std::wstring command = windows_quoted(program.native());
  for (const std::string& argument : arguments) {
    command += L" " + windows_quoted(path_from_utf8(argument).native());
  }
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const std::filesystem::path& path, DWORD access, DWORD disposition) {
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = open(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  DWORD code = 255;
  if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &started)) {
    ::WaitForSingleObject(started.hProcess, INFINITE);
    ::GetExitCodeProcess(started.hProcess, &code);
    if (peak_working_set) {
      PROCESS_MEMORY_COUNTERS counters{};
      counters.cb = sizeof counters;
      *peak_working_set = ::GetProcessMemoryInfo(started.hProcess, &counters, sizeof counters)
                              ? counters.PeakWorkingSetSize
                              : 0;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  }
  for (HANDLE handle : {in, out, err}) ::CloseHandle(handle);
  return static_cast<int>(code);
}
#endif

/// `arguments` is shell text: quote paths that may hold blanks.
inline ProgramRun run_program(const std::string& arguments) {
  ScratchDirectory captured;
  const auto out_path = captured.path() / "out";
  const auto err_path = captured.path() / "err";
#ifdef _WIN32
  const int status =
      run_windows_process(path_from_utf8(QUARL_BINARY), shell_words(arguments), out_path, err_path);
#else
  const std::string command = std::string("'") + QUARL_BINARY + "' " + arguments + " >'" +
                              out_path.string() + "' 2>'" + err_path.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  return {status, slurp_text(out_path), slurp_text(err_path)};
}

}  // namespace quarl::testing_support
