// libtiff reports warnings and errors to stderr past FreeImage's message hook; this routes them
// to a handler of ours wherever libtiff is linked in.
#pragma once

#include <cstdarg>

namespace quarl {

/// libtiff's handler shape: module, printf format, arguments.
using TiffMessageHandler = void (*)(const char* module, const char* format, va_list arguments);

/// Makes `handler` libtiff's warning and error handler; does nothing where libtiff is absent.
void set_tiff_message_handlers(TiffMessageHandler handler);

}  // namespace quarl
