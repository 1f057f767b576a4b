#pragma once
// Keys while playing: the terminal on standard input is put into
// character-at-a-time mode without echo, and put back on every way out
// (destruction, exit, and a signal that ends the player).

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
    // Waits up to timeoutMs for input and returns the first key it makes.
    Key Wait(int timeoutMs);

private:
    bool active = false;
};

// Puts the terminal back as it was; safe to call from a signal handler.
void RestoreTerminal();

}  // namespace vlwplay
