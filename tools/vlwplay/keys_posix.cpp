#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "keys.h"

namespace vlwplay {
namespace {

// The terminal's settings before the player changed them; written only while
// changed is false, so a signal handler reading them never sees half of them.
struct termios saved;
volatile bool changed = false;
// Set by the handler when the player was stopped (Ctrl-Z) and continued: the
// terminal is the shell's again until the player takes it back.
volatile std::sig_atomic_t continued = 0;

bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Saves the terminal's settings and turns off line input and echo; signals
// (Ctrl-C, Ctrl-Z) still come from their keys.
bool TakeTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    changed = true;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        changed = false;
        return false;
    }
    return true;
}

// Ctrl-Z: the terminal goes back to the shell as it was, then the player
// stops; once continued, the main loop takes the terminal again.
extern "C" void OnStop(int) {
    const int error = errno;
    RestoreTerminal();
    kill(getpid(), SIGSTOP);
    continued = 1;
    errno = error;
}

void InstallStopHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

// Space pauses and resumes, the arrows seek, q ends; every key of the bytes
// counts. An escape sequence cut off at the end is kept in partial.
std::vector<Key> Decode(const std::string& bytes, std::string& partial) {
    std::vector<Key> keys;
    partial.clear();
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        switch (bytes[i]) {
            case ' ':
                keys.push_back(Key::PauseResume);
                break;
            case 'q':
            case 'Q':
                keys.push_back(Key::Quit);
                break;
            case 0x1b:  // ESC [ C or ESC O C (application mode), D for left
                if (i + 2 >= n) {
                    if (i + 1 == n || bytes[i + 1] == '[' || bytes[i + 1] == 'O') {
                        partial = bytes.substr(i);
                        return keys;
                    }
                    break;
                }
                if (bytes[i + 1] == '[' || bytes[i + 1] == 'O') {
                    if (bytes[i + 2] == 'C') keys.push_back(Key::Forward);
                    if (bytes[i + 2] == 'D') keys.push_back(Key::Back);
                    i += 2;
                }
                break;
            default:
                break;
        }
    }
    return keys;
}

}  // namespace

void RestoreTerminal() {
    if (!changed) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    changed = false;
}

KeyReader::KeyReader(bool wanted) {
    // A background job that changed the terminal would be stopped by it.
    if (!wanted || !isatty(STDIN_FILENO) || !InForeground()) return;
    std::atexit(RestoreTerminal);
    if (!TakeTerminal()) return;
    InstallStopHandler();
    active = true;
}

KeyReader::~KeyReader() { RestoreTerminal(); }

std::vector<Key> KeyReader::Wait(int timeoutMs) {
    if (active && continued) {
        // Continued in the background (bg) the terminal stays the shell's:
        // touching it would stop the player again.
        if (InForeground()) {
            continued = 0;
            partial.clear();
            if (!TakeTerminal()) active = false;
        } else {
            poll(nullptr, 0, timeoutMs);
            return {};
        }
    }
    if (!active) {
        poll(nullptr, 0, timeoutMs);
        return {};
    }
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, timeoutMs) <= 0) return {};
    if (!(in.revents & POLLIN)) {
        active = false;  // the terminal went away: stop asking it
        return {};
    }
    char bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) return {};
    return Decode(partial + std::string(bytes, static_cast<size_t>(n)), partial);
}

}  // namespace vlwplay
