#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>

#include "quarl/terminal/console.hpp"

namespace quarl {

bool is_interactive_terminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

std::optional<std::size_t> terminal_width(int fd) {
  if (!is_interactive_terminal(fd)) return std::nullopt;
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;  // A terminal that does not tell its size: assume the classic width.
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_console() {}

}  // namespace quarl
#endif
