// The Windows build links FreeImage and libtiff statically, so libtiff's setters are there.
#ifdef _WIN32
#include "quarl/core/image/io/backend/tiff_messages.hpp"

extern "C" {
quarl::TiffMessageHandler TIFFSetWarningHandler(quarl::TiffMessageHandler);
quarl::TiffMessageHandler TIFFSetErrorHandler(quarl::TiffMessageHandler);
}

namespace quarl {

void set_tiff_message_handlers(TiffMessageHandler handler) {
  TIFFSetWarningHandler(handler);
  TIFFSetErrorHandler(handler);
}

}  // namespace quarl
#endif
