# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers of the posix thread model
# (std::thread and std::mutex need it), running target programs under Wine.
#
# QUARL_WINDOWS_DEPS: the prefix that scripts/windows-deps fills with the static libraries; it
# is searched before the MinGW sysroot and is the only place pkg-config looks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUARL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUARL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUARL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

if(NOT QUARL_WINDOWS_DEPS AND DEFINED ENV{QUARL_WINDOWS_DEPS})
  set(QUARL_WINDOWS_DEPS $ENV{QUARL_WINDOWS_DEPS})
endif()
set(QUARL_WINDOWS_DEPS "${QUARL_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built libraries")
# try_compile projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARL_WINDOWS_DEPS)

# Never look at the build machine's own headers and libraries; its programs are fine.
set(CMAKE_FIND_ROOT_PATH ${QUARL_WINDOWS_DEPS} /usr/${QUARL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QUARL_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${QUARL_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
