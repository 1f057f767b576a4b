#include <windows.h>

// Maps a C runtime descriptor to its handle.
#include <io.h>

#include <algorithm>
#include <cstdlib>

#include "status.h"

namespace vlwplay {

// The console window's visible width, not its (often far wider) buffer.
int TerminalWidth(int fd) {
    constexpr int kDefaultWidth = 80;
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    const char* columns = std::getenv("COLUMNS");
    const int fromEnvironment = columns ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : kDefaultWidth;
}

// Spaces: not every console takes the erase sequence.
std::string ClearToLineEnd(int columns, int width) {
    return std::string(static_cast<size_t>(std::max(width - 1 - columns, 0)), ' ');
}

}  // namespace vlwplay
