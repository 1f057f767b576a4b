#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "keys.h"

namespace vlwplay {
namespace {

// The terminal's settings before the player changed them; written once before
// any signal handler can read them.
struct termios saved;
volatile bool changed = false;

// Space pauses and resumes, the arrows seek, q ends.
Key Decode(const unsigned char* bytes, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
        switch (bytes[i]) {
            case ' ':
                return Key::PauseResume;
            case 'q':
            case 'Q':
                return Key::Quit;
            case 0x1b:  // ESC [ C or ESC O C (application mode), D for left
                if (i + 2 < n && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
                    if (bytes[i + 2] == 'C') return Key::Forward;
                    if (bytes[i + 2] == 'D') return Key::Back;
                    i += 2;
                }
                break;
            default:
                break;
        }
    }
    return Key::None;
}

}  // namespace

void RestoreTerminal() {
    if (!changed) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    changed = false;
}

KeyReader::KeyReader(bool wanted) {
    // A background job that changed the terminal would be stopped by it.
    if (!wanted || !isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    changed = true;
    std::atexit(RestoreTerminal);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        changed = false;
        return;
    }
    active = true;
}

KeyReader::~KeyReader() { RestoreTerminal(); }

Key KeyReader::Wait(int timeoutMs) {
    if (!active) {
        poll(nullptr, 0, timeoutMs);
        return Key::None;
    }
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, timeoutMs) <= 0) return Key::None;
    if (!(in.revents & POLLIN)) {
        active = false;  // the terminal went away: stop asking it
        return Key::None;
    }
    unsigned char bytes[16];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    return n > 0 ? Decode(bytes, n) : Key::None;
}

}  // namespace vlwplay
