/*
 * Answers console questions through the Win32 API: both terminal queries share one helper that
 * turns a descriptor into a console handle or null, and arguments come from the process's wide
 * command line.
 */
#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/terminal/console.hpp"

namespace quarl {
namespace {

HANDLE console_of(int fd) {
  if (fd < 0 || ::_isatty(fd) == 0) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool is_interactive_terminal(int fd) {
  return console_of(fd) != nullptr;
}

std::optional<std::size_t> terminal_width(int fd) {
  HANDLE console = console_of(fd);
  if (console == nullptr) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console, &info)) {
    // Both window edges are inclusive: Left 0 and Right 119 give 120 columns.
    const auto width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<std::size_t>(width);
  }
  // Still a console, so not nullopt, which means no terminal.
  return 80;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  // One allocation holds the array and its strings, so a single LocalFree releases both after the
  // copying.
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(path_to_utf8(std::filesystem::path(wide[i])));
  ::LocalFree(wide);
  return arguments;
}

void prepare_console() {
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace quarl
#endif
