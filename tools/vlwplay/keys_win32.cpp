#include <windows.h>

#include <cstdlib>

#include "keys.h"

namespace vlwplay {
namespace {

// The console's input mode before the player changed it; written once before
// the console's handler thread can read it.
HANDLE input = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;
volatile bool changed = false;

// Space pauses and resumes, the arrows seek, q ends; only key presses count.
Key Decode(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return Key::None;
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
        case VK_SPACE:
            return Key::PauseResume;
        case VK_LEFT:
            return Key::Back;
        case VK_RIGHT:
            return Key::Forward;
        case 'Q':
            return Key::Quit;
        default:
            return Key::None;
    }
}

}  // namespace

void RestoreTerminal() {
    if (!changed) return;
    SetConsoleMode(input, savedMode);
    changed = false;
}

// Key events one at a time, without line input or echo; Ctrl-C still reaches
// the console's handler (processed input stays on).
KeyReader::KeyReader(bool wanted) {
    if (!wanted) return;
    input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &savedMode)) {
        return;
    }
    const DWORD raw = (savedMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                      ENABLE_PROCESSED_INPUT;
    changed = true;
    std::atexit(RestoreTerminal);
    if (!SetConsoleMode(input, raw)) {
        changed = false;
        return;
    }
    FlushConsoleInputBuffer(input);
    active = true;
}

KeyReader::~KeyReader() { RestoreTerminal(); }

std::vector<Key> KeyReader::Wait(int timeoutMs) {
    if (!active) {
        Sleep(static_cast<DWORD>(timeoutMs));
        return {};
    }
    const DWORD woke = WaitForSingleObject(input, static_cast<DWORD>(timeoutMs));
    if (woke == WAIT_FAILED) {
        active = false;  // the console went away: stop asking it
        return {};
    }
    if (woke != WAIT_OBJECT_0) return {};
    INPUT_RECORD records[16];
    DWORD n = 0;
    if (!ReadConsoleInputW(input, records, 16, &n)) {
        active = false;
        return {};
    }
    std::vector<Key> keys;
    for (DWORD i = 0; i < n; ++i) {
        const Key key = Decode(records[i]);
        if (key != Key::None) keys.push_back(key);
    }
    return keys;
}

}  // namespace vlwplay
