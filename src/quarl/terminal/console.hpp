// What the program asks of its console: whether a stream is an interactive terminal and how wide
// it is, its arguments as UTF-8, and output as UTF-8. One implementation per platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quarl {

/// Whether descriptor `fd` is an interactive terminal. On Windows only a console counts: the NUL
/// device passes the character-device test but has no console mode.
bool is_interactive_terminal(int fd);

/// Whether the user asked terminals to show plain text, as command-line tools agree: NO_COLOR set
/// to anything but the empty text, or a terminal that understands no control sequence at all
/// (TERM=dumb). Asked at every call.
bool plain_text_requested();

/// Whether the terminal understands no control sequence at all (TERM=dumb), so that a display
/// cannot redraw its line in place. Asked at every call.
bool dumb_terminal();

/// The width in columns of the terminal on `fd`, when it tells one; nothing when it is not a
/// terminal.
std::optional<std::size_t> terminal_width(int fd);

/// The program's arguments as UTF-8, the program name first. On Windows they are taken from the
/// wide command line, never through the ANSI code page; elsewhere they are `argv` as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

/// Makes the console show UTF-8 output as such (Windows); nothing elsewhere.
void prepare_console();

}  // namespace quarl
