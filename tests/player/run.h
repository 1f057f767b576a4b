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

}  // namespace playertest
