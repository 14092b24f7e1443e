// Stand-ins for the FreeImage plugins left out of the Windows build because they need libraries
// that are not cross-built. Each keeps its format name, so the plugins after it keep their
// standard FREE_IMAGE_FORMAT numbers, but has no load, save or validate routine: FreeImage
// reports the format as unsupported.
#include "FreeImage.h"
#include "Plugin.h"

#define QUARL_MISSING_PLUGIN(init, name, description, extensions)                          \
  void DLL_CALLCONV init(Plugin* plugin, int) {                                            \
    plugin->format_proc = []() -> const char* { return name; };                            \
    plugin->description_proc = []() -> const char* { return description " (not built)"; }; \
    plugin->extension_proc = []() -> const char* { return extensions; };                   \
  }

QUARL_MISSING_PLUGIN(InitJPEG, "JPEG", "JPEG - JFIF Compliant", "jpg,jif,jpeg,jpe")
QUARL_MISSING_PLUGIN(InitJNG, "JNG", "JPEG Network Graphics", "jng")
QUARL_MISSING_PLUGIN(InitMNG, "MNG", "Multiple-image Network Graphics", "mng")
QUARL_MISSING_PLUGIN(InitJ2K, "J2K", "JPEG-2000 codestream", "j2k,j2c")
QUARL_MISSING_PLUGIN(InitJP2, "JP2", "JPEG-2000 File Format", "jp2")
QUARL_MISSING_PLUGIN(
    InitRAW, "RAW", "RAW camera image",
    "3fr,arw,bay,bmq,cap,cine,cr2,crw,cs1,dc2,dcr,drf,dsc,dng,erf,fff,ia,iiq,k25,kc2,kdc,mdc,mef,"
    "mos,mrw,nef,nrw,orf,pef,ptx,pxn,qtk,raf,raw,rdc,rw2,rwl,rwz,sr2,srf,srw,sti,x3f")
QUARL_MISSING_PLUGIN(InitWEBP, "WebP", "Google WebP image format", "webp")
QUARL_MISSING_PLUGIN(InitJXR, "JPEG-XR", "JPEG XR image format", "jxr,wdp,hdp")
