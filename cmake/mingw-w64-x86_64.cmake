# Cross build for Windows x86-64 with Debian's mingw-w64. The -posix compilers
# carry std::thread and std::mutex (winpthreads); -static puts the C++ runtime,
# libgcc and winpthreads inside each .exe, so only system DLLs are imported.
#
# The compiled libraries come from the prefix scripts/windows-deps.sh builds
# (TARNIK_WINDOWS_DEPS, default build/windows-deps).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT TARNIK_WINDOWS_DEPS)
  get_filename_component(TARNIK_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
endif()
set(TARNIK_WINDOWS_DEPS "${TARNIK_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows builds of the libraries")
# try_compile projects read this file again; hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNIK_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TARNIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# pkg-config (libzip) answers from the prefix only, never with the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${TARNIK_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs and build-time tools of the cross build run under Wine.
find_program(TARNIK_WINE wine)
if(TARNIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNIK_WINE})
endif()
