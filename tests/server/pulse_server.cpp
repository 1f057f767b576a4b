/*
 * Runs a private PulseAudio daemon as a forked child and questions it through the pactl command
 * line. The constructor writes the configuration and sets the client environment, which the test's
 * own client code and every pactl child then share. Start launches the daemon and polls it until
 * the script has taken effect, and the lookups parse pactl's tab-separated short lists. The field
 * pid ties the process calls together: above zero it names a child not yet reaped.
 */
#include "pulse_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace servertest {
namespace {

constexpr const char* kScript =
    "load-module module-native-protocol-unix auth-anonymous=1\n"
    "load-module module-null-sink sink_name=velmora_a sink_properties=device.description=First\n"
    "load-module module-null-sink sink_name=velmora_b sink_properties=device.description=Second\n"
    "set-default-sink velmora_a\n";

// Empty text gives no lines, so a failed Control call simply leaves the callers' loops nothing to
// visit.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An empty field between two tabs is kept, so later columns hold their index.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

}  // namespace

PulseServer::PulseServer() : address("unix:" + dir.File("run") + "/native") {
    std::ofstream(dir.File("server.pa")) << kScript;
    std::ofstream(dir.File("client.conf")) << "autospawn = no\n";
    for (const char* sub : {"run", "home", "state"}) ::mkdir(dir.File(sub).c_str(), 0700);
    setenv("PULSE_SERVER", address.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", dir.File("client.conf").c_str(), 1);
}

PulseServer::~PulseServer() {
    // The guard matters because kill with a pid of -1 would signal every process the user may
    // signal.
    if (pid > 0) {
        ::kill(pid, SIGCONT);  // a frozen daemon could not end
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

bool PulseServer::Start() {
    if (!testsupport::HaveProgram("pulseaudio") || !testsupport::HaveProgram("pactl")) {
        why = "needs Debian's pulseaudio and pulseaudio-utils";
        return false;
    }
    ::unlink((dir.File("run") + "/native").c_str());
    const std::string script = dir.File("server.pa"), log = dir.File("server.log");
    const std::string home = dir.File("home"), run = dir.File("run"), state = dir.File("state");
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, whatever happens to it
        // Appending keeps the output of an earlier run when Start follows Kill.
        std::freopen(log.c_str(), "a", stdout);
        std::freopen(log.c_str(), "a", stderr);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
        setenv("PULSE_STATE_PATH", state.c_str(), 1);
        // The child inherited the client address the constructor set, but here it is to be the
        // server itself.
        unsetenv("PULSE_SERVER");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
                 "--exit-idle-time=10", "--use-pid-file=no", "--log-target=stderr",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 100 tries with 100 ms pauses, so at least 10 s before giving up. Setting the default
    // sink is the script's last command, so seeing it means both sinks were loaded before.
    for (int tries = 0; tries < 100; ++tries) {
        if (Control("info").find("Default Sink: velmora_a") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "the daemon did not answer; see " + log;
    return false;
}

void PulseServer::Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Makes later signals and the destructor do nothing, and Start may run again.
    pid = -1;
}

void PulseServer::Freeze() {
    if (pid > 0) ::kill(pid, SIGSTOP);
}

void PulseServer::Thaw() {
    if (pid > 0) ::kill(pid, SIGCONT);
}

// The shell splits the arguments into words. Errors are discarded, so a failure reads as empty
// output.
std::string PulseServer::Control(const std::string& arguments) const {
    const std::string command = "pactl " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
        ::pclose(pipe);
    }
    return out;
}

int PulseServer::ModuleOf(const std::string& sink) const {
    for (const std::string& line : Lines(Control("list short modules"))) {
        const auto fields = Fields(line);
        // The trailing space keeps a sink whose name merely begins with this one from matching.
        if (fields.size() >= 3 && fields[2].find("sink_name=" + sink + " ") == 0) {
            return std::atoi(fields[0].c_str());
        }
    }
    return -1;
}

std::string PulseServer::SinkOfTheStream() const {
    const auto inputs = Lines(Control("list short sink-inputs"));
    if (inputs.size() != 1) return "";
    const auto input = Fields(inputs[0]);
    if (input.size() < 2) return "";
    for (const std::string& line : Lines(Control("list short sinks"))) {
        const auto sink = Fields(line);
        // Joins the lists on the sink's index: an input "5, 1" and a sink "1, velmora_b" give
        // "velmora_b".
        if (sink.size() >= 2 && sink[0] == input[1]) return sink[1];
    }
    return "";
}

}  // namespace servertest
