#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fileformat.h"
#include "keys.h"
#include "player.h"
#include "system.h"

namespace vlwplay {
namespace {

volatile std::sig_atomic_t interrupted = 0;  // the signal that asked to stop, set by the handler

extern "C" void OnSignal(int signal) {
    if (interrupted) {
        RestoreTerminal();
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    interrupted = signal;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& error) {
    return ReadWholeStream(stdin, bytes, error);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)); }

// A reader of the output or the library's log that goes away (| head) must
// not end a render half-written: writes to it fail instead.
void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void InstallSignalHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

const volatile std::sig_atomic_t& Interrupted() { return interrupted; }

// The sound server when one answers (its default sink is then listed), else
// ALSA's default by name, so that without a sound card the reason is ALSA's.
const char* DefaultDeviceSpec() {
    std::string list;
    return ListDevices(list) && list.find("\npulse\t") != std::string::npos ? "pulse"
                                                                            : "alsa:default";
}
const char* DefaultDeviceFailure() { return "Cannot open ALSA device"; }

}  // namespace vlwplay
