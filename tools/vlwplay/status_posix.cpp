/*
 * Finds the terminal's width through the TIOCGWINSZ ioctl, with fallbacks, and supplies the escape
 * sequence that clears the rest of a line.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "status.h"

namespace vlwplay {

int TerminalWidth(int fd) {
    constexpr int kDefaultWidth = 80;
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    // Text that is not a number reads as 0 and so falls back to the default.
    const int fromEnvironment = columns ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : kDefaultWidth;
}

// The sequence erases from the cursor onwards, so neither width is needed.
std::string ClearToLineEnd(int, int) { return "\x1b[K"; }

}  // namespace vlwplay
