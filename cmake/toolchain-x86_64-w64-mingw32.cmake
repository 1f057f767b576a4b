# 64-bit Windows (VELMORA.DLL for 64-bit hosts), cross-built with MinGW-w64.
# SSE2 arithmetic and a 16-byte aligned stack are the x64 ABI's own.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
