# Cross-compiling for Windows with Debian's MinGW-w64, shared by the 32-bit
# and 64-bit toolchain files, which name VELMORA_MINGW_TRIPLE first. The
# -posix compilers use the POSIX thread model, the only one with std::mutex and
# std::thread in GCC 12.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)

# The GCC runtime, libstdc++ and winpthreads go into each binary, so the DLL
# and the test programs import only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Libraries and headers come from the MinGW sysroot and from the dependencies
# build-windows.sh cross-builds (passed in as VELMORA_WINDOWS_PREFIX).
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE} ${VELMORA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_PREFIX)
# pkg-config reads the cross-built libraries' .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} ${VELMORA_WINDOWS_PREFIX}/lib/pkgconfig)

# Tests and tools run under Wine; the test scripts give it its own prefix.
find_program(VELMORA_WINE wine)
if(VELMORA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE})
endif()
