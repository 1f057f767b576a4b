# Cross-compiling for 64-bit ARM Linux with Debian's cross compiler, against
# the arm64 libraries of Debian's multiarch (/usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELMORA_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELMORA_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_ARM64_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELMORA_ARM64_TRIPLE})

# Host programs (encoders, sox, the shell) run natively; libraries, headers
# and packages are the arm64 ones.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_ARM64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELMORA_ARM64_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# Tests and tools run under qemu-user; multiarch puts the arm64 loader and
# libraries where the emulated loader looks for them.
find_program(VELMORA_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VELMORA_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_QEMU_AARCH64})
endif()
