/*
 * Starts programs for the tests in two ways and gathers what they print. A Child forks and
 * executes a command with its output sent to two files, and Wait reaps it before reading them back
 * into a Result; RunPlayer and RunPlayerOnTerminal are both built on this pair. A Terminal instead
 * holds a private tmux server, and its methods send commands to that server through the shell.
 */
#include "run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace playertest {
namespace {

// Removals of the two player variables come first and the caller's changes after them, so a
// caller's value wins. Each change deletes the existing entry before adding its own, which leaves
// no duplicates.
std::vector<std::string> MakeEnvironment(const Env& env) {
    Env changes = {{"VELMORA_DEVICE", std::nullopt}, {"VELMORA_LOG", std::nullopt}};
    changes.insert(changes.end(), env.begin(), env.end());
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.push_back(*e);
    for (const auto& [name, value] : changes) {
        const std::string prefix = name + "=";
        for (auto it = out.begin(); it != out.end();) {
            // The prefix includes the equals sign and must match at position 0, so a longer name
            // that merely begins alike is kept.
            it = it->rfind(prefix, 0) == 0 ? out.erase(it) : it + 1;
        }
        if (value) out.push_back(prefix + *value);
    }
    return out;
}

// The pointers lead into strings, which must outlive them unchanged. The closing null marks the
// end of the list for execvpe.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The argument and environment lists are built before fork, so the child has just system calls
// left to make. Children given the same dir share the output files, and a later one truncates
// them.
Child::Child(const std::vector<std::string>& argv, const Env& env, const std::string& dir)
    : outPath(dir + "/child.out"), errPath(dir + "/child.err") {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = MakeEnvironment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves without flushing stdio buffers copied from the parent. A status of 126
        // means the files could not be opened, 127 that the program could not be started.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
}

// To be called once per child: after the process is reaped, a second waitpid fails and throws. A
// wait broken by a signal is simply repeated.
Result Child::Wait() {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    // A sanitized build reports into stderr; a report must fail the test even
    // where the test expects the child to fail.
    for (const char* report : {"Sanitizer", "runtime error:"}) {
        if (r.err.find(report) != std::string::npos) ADD_FAILURE() << r.err;
    }
    return r;
}

std::vector<std::string> PlayerCommand(const std::vector<std::string>& args) {
#ifdef VLWPLAY_EMULATOR
    std::vector<std::string> argv = {VLWPLAY_EMULATOR, VLWPLAY_PATH};
#else
    std::vector<std::string> argv = {VLWPLAY_PATH};
#endif
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Result RunPlayer(const std::vector<std::string>& args, const std::string& dir, const Env& env) {
    return Child(PlayerCommand(args), env, dir).Wait();
}

// A quote cannot be escaped inside single quotes, so each one closes the word, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string PlayerShellCommand(const std::vector<std::string>& args) {
    std::string command;
    for (const std::string& a : PlayerCommand(args)) command += Quoted(a) + " ";
    return command;
}

// Process id and object address make the socket name, so terminals that exist at the same time get
// separate servers.
Terminal::Terminal(int columns, int rows, const std::string& command)
    : socket("vlwplay-test-" + std::to_string(getpid()) + "-" +
             std::to_string(reinterpret_cast<uintptr_t>(this))) {
    // No user configuration; the session stays after the command so its last rows can be read.
    Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " " + Quoted(command));
    Tmux("set-option -g remain-on-exit on");
}

Terminal::~Terminal() { Tmux("kill-server"); }

// Errors are discarded and the exit status is not looked at, so a failed command shows up as empty
// output.
std::string Terminal::Tmux(const std::string& arguments) const {
    const std::string command = "tmux -L " + socket + " " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::vector<std::string> Terminal::Rows() const {
    std::vector<std::string> rows;
    const std::string shown = Tmux("capture-pane -p");
    size_t from = 0;
    for (size_t end; (end = shown.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string row = shown.substr(from, end - from);
        // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

// Looks at the screen about every 20 ms. The text must stand within one row, as rows are searched
// singly.
bool Terminal::WaitFor(const std::string& text, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& row : Rows()) {
            if (row.find(text) != std::string::npos) return true;
        }
        usleep(20000);
    }
    return false;
}

void Terminal::Keys(const std::string& keys) const { Tmux("send-keys " + keys); }

void Terminal::Resize(int columns) const { Tmux("resize-window -x " + std::to_string(columns)); }

Result RunPlayerOnTerminal(const std::vector<std::string>& args, const std::string& dir,
                           const Env& env) {
    // With -e, script returns the player's exit status as its own; both player streams go to the
    // pseudo-terminal and so arrive together in out.
    return Child({"script", "-qefc", PlayerShellCommand(args), "/dev/null"}, env, dir).Wait();
}

}  // namespace playertest
