// FreeImage is a shared library here, with libtiff inside or beside it: found at run time.
#ifndef _WIN32
#include <dlfcn.h>

#include <initializer_list>

#include "quarl/core/image/io/backend/tiff_messages.hpp"

namespace quarl {

void set_tiff_message_handlers(TiffMessageHandler handler) {
  using SetTiffHandler = TiffMessageHandler (*)(TiffMessageHandler);
  for (const char* name : {"TIFFSetWarningHandler", "TIFFSetErrorHandler"}) {
    if (void* symbol = ::dlsym(RTLD_DEFAULT, name)) {
      reinterpret_cast<SetTiffHandler>(symbol)(handler);
    }
  }
}

}  // namespace quarl
#endif
