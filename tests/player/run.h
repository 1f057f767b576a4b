#pragma once
// Runs the built player (or another program) in a child process with a chosen
// environment, its output collected in files.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace playertest {

// Variables to set (a value) or remove (nothing) in the child's environment.
// VELMORA_DEVICE and VELMORA_LOG are removed unless named here.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Result {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A started child; its output goes to files in dir.
class Child {
public:
    Child(const std::vector<std::string>& argv, const Env& env, const std::string& dir);
    pid_t Pid() const { return pid; }
    Result Wait();

private:
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
};

// argv without the program: the built vlwplay is put in front.
std::vector<std::string> PlayerCommand(const std::vector<std::string>& args);
Result RunPlayer(const std::vector<std::string>& args, const std::string& dir, const Env& env = {});
// Runs the player on a pseudo-terminal (through `script`), output as the terminal saw it.
Result RunPlayerOnTerminal(const std::vector<std::string>& args, const std::string& dir,
                           const Env& env = {});

// A terminal of a given size that runs one shell command, on a tmux server of
// its own: what it shows can be read row by row, keys typed and its size
// changed, as a user's terminal would.
class Terminal {
public:
    Terminal(int columns, int rows, const std::string& command);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The rows shown, trailing blanks removed.
    std::vector<std::string> Rows() const;
    // Waits up to seconds for text to be shown; false when it never was.
    bool WaitFor(const std::string& text, int seconds = 30) const;
    // Types keys in tmux's names ("Space", "Left", "q", "C-c").
    void Keys(const std::string& keys) const;
    void Resize(int columns) const;

private:
    std::string Tmux(const std::string& arguments) const;
    std::string socket;
};

// text as one single-quoted shell word.
std::string Quoted(const std::string& text);

// The player's command line as one quoted shell word list.
std::string PlayerShellCommand(const std::vector<std::string>& args);

}  // namespace playertest
