#pragma once
// Keys while playing: the terminal on standard input is put into
// character-at-a-time mode without echo, and put back on every way out
// (destruction, exit, and a signal that ends the player). A player stopped
// with Ctrl-Z hands the terminal back as it was and takes it again when it
// is continued in the foreground.

#include <string>
#include <vector>

namespace vlwplay {

enum class Key { None, PauseResume, Back, Forward, Quit };

class KeyReader final {
public:
    // When wanted, takes keys from standard input if it is a terminal in the
    // foreground; otherwise reads nothing.
    explicit KeyReader(bool wanted);
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    bool Active() const { return active; }
    // Waits up to timeoutMs for input and returns every key it makes, in order.
    std::vector<Key> Wait(int timeoutMs);

private:
    bool active = false;
    std::string partial;  // the start of an escape sequence a read cut off
};

// Puts the terminal back as it was; safe to call from a signal handler.
void RestoreTerminal();

}  // namespace vlwplay
