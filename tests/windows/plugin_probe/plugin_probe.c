/* A library that announces being loaded: it creates the file named by QUARL_PLUGIN_PROBE_MARKER.
   Tests put it where a program might load it from, and check that the program did not. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t marker[4096];
    const DWORD length = GetEnvironmentVariableW(L"QUARL_PLUGIN_PROBE_MARKER", marker, 4096);
    if (length > 0 && length < 4096) {
      HANDLE file =
          CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return TRUE;
}
