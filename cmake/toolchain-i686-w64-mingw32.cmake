# 32-bit Windows (VELMORA.DLL for 32-bit hosts), cross-built with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELMORA_MINGW_TRIPLE i686-w64-mingw32)

# SSE arithmetic, as on x86-64: with x87 registers the fades come out several
# hundred LSB away from the Linux build. Windows starts threads and calls back
# with a stack aligned to 4 bytes only, so functions realign it for SSE data.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
