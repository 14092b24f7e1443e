# Every third-party library comes from Debian packages (see scripts/packages*.txt). The Windows
# build takes static builds of the same Debian sources from the prefix that scripts/windows-deps
# makes (cmake/toolchain-mingw-w64.cmake points the searches there).
if(WIN32)
  # Static libraries only, and a static C and C++ runtime: an executable that needs DLLs other
  # than the system's does not start on a bare Windows, nor under Wine.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  add_link_options(-static)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
# libtiff lays out our TIFF files; FreeImage reads them back through the same library.
find_package(TIFF REQUIRED)
find_package(Imath CONFIG REQUIRED)
# The OpenEXR writer streams scanlines straight from an image's own pixels.
find_package(OpenEXR CONFIG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(SQUISH REQUIRED IMPORTED_TARGET libsquish)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY NAMES freeimage REQUIRED)
add_library(quarl_freeimage INTERFACE)
target_include_directories(quarl_freeimage INTERFACE ${FREEIMAGE_INCLUDE_DIR})
target_link_libraries(quarl_freeimage INTERFACE ${FREEIMAGE_LIBRARY})
if(WIN32)
  # The static FreeImage brings its codecs' libraries along; without FREEIMAGE_LIB its header
  # declares every function as imported from a DLL.
  target_compile_definitions(quarl_freeimage INTERFACE FREEIMAGE_LIB)
  target_link_libraries(quarl_freeimage INTERFACE OpenEXR::OpenEXR TIFF::TIFF PNG::PNG ZLIB::ZLIB)
endif()

# JSON for --info --json, header-only. The Windows build takes Debian's headers alone, so that
# nothing else of /usr comes onto its include path.
if(WIN32)
  file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(quarl_json INTERFACE)
  target_include_directories(quarl_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
else()
  find_package(nlohmann_json 3 CONFIG REQUIRED)
  add_library(quarl_json INTERFACE)
  target_link_libraries(quarl_json INTERFACE nlohmann_json::nlohmann_json)
endif()

add_library(quarl_deps INTERFACE)
add_library(quarl::deps ALIAS quarl_deps)
target_link_libraries(quarl_deps INTERFACE
  quarl_freeimage quarl_json OpenEXR::OpenEXR TIFF::TIFF PNG::PNG ZLIB::ZLIB Imath::Imath
  CLI11::CLI11
  PkgConfig::DEFLATE PkgConfig::SQUISH PkgConfig::PCRE2 Threads::Threads)
