// vlwplay: plays sound files together through the engine's C interface.

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options.h"
#include "player.h"

namespace {

constexpr int kExitUsage = 2;

volatile std::sig_atomic_t interrupted = 0;  // the signal that asked to stop, set by the handler

extern "C" void OnSignal(int signal) { interrupted = signal; }

// The first Ctrl-C ends playback through the main loop; a second one kills.
#ifdef _WIN32
extern "C" void OnSignalOnce(int signal) {
    std::signal(signal, SIG_DFL);  // the C runtime has no SA_RESETHAND
    interrupted = signal;
}

void InstallSignalHandlers() {
    std::signal(SIGINT, OnSignalOnce);
    std::signal(SIGTERM, OnSignalOnce);
}

int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
#else
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void InstallSignalHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#endif

const char kUsage[] = "usage: vlwplay [options] [file options] FILE...\n";

const char kHelp[] =
    "Plays WAVE (.wav) and Ogg Vorbis (.ogg) files together and exits when all\n"
    "have ended.\n"
    "\n"
    "File options, for the file that follows them:\n"
    "  --volume V                linear gain, 1 leaves the file as it is\n"
    "  --fade SPAN,FIRST,FINAL[,AT]\n"
    "                            move the volume from FIRST to FINAL over SPAN ms,\n"
    "                            AT ms after the file starts (default 0); may repeat\n"
    "  --loop END,START,COUNT    at END ms (or 'end') jump back to START ms, COUNT\n"
    "                            times (or 'inf'); the last one given is in force\n"
    "  --seek MS                 start MS milliseconds into the file\n"
    "  --at MS                   start MS milliseconds after the first file\n"
    "\n"
    "Global options:\n"
    "  --rate HZ, --channels N, --bits N\n"
    "                            output format; by default that of the first file\n"
    "                            (an Ogg file gives its rate and channels with 16\n"
    "                            bits; 44100 Hz, 2 channels, 16 bits when the first\n"
    "                            file's header cannot be read)\n"
    "  --block MS                block length in milliseconds (default 50), or a\n"
    "                            negative number of bytes\n"
    "  --device SPEC             default, alsa:NAME, null or offline:PATH (sets\n"
    "                            VELMORA_DEVICE)\n"
    "  -o, --output FILE.wav     render into a WAV file as fast as possible\n"
    "  --duration MS             stop after MS milliseconds (ends endless loops)\n"
    "  -q, --quiet               no status line\n"
    "  -h, --help                this text\n"
    "  -V, --version             the version\n"
    "\n"
    "On a terminal a status line shows the elapsed time, each file's position and\n"
    "state, and the output's peak level per channel. Ctrl-C stops cleanly.\n"
    "Exit status: 0 done, 1 a file or the device failed, 2 bad options, 130 Ctrl-C.\n";

int Usage(const std::string& error) {
    std::fprintf(stderr, "vlwplay: %s\n%stry 'vlwplay --help' for more\n", error.c_str(), kUsage);
    return kExitUsage;
}

// True when the command line or the environment names a device.
bool DeviceAsked(const vlwplay::Options& options) {
    if (options.device || options.output) return true;
    const char* env = std::getenv("VELMORA_DEVICE");
    return env && *env && std::strcmp(env, "default") != 0;
}

bool RendersOffline(const vlwplay::Options& options) {
    if (options.output) return true;
    const char* spec = options.device ? options.device->c_str() : std::getenv("VELMORA_DEVICE");
    return spec && std::strncmp(spec, "offline:", 8) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    vlwplay::Options options;
    std::string error;
    if (!vlwplay::ParseOptions(argc, argv, options, error)) return Usage(error);
    if (options.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return vlwplay::kExitOk;
    }
    if (options.version) {
        std::printf("vlwplay %s\n", VELMORA_VERSION);
        return vlwplay::kExitOk;
    }
    if (RendersOffline(options) && vlwplay::HasEndlessLoop(options) && !options.duration) {
        return Usage("an endless loop needs --duration when rendering to a file");
    }
    if (options.device) setenv("VELMORA_DEVICE", options.device->c_str(), 1);
    if (options.output) setenv("VELMORA_DEVICE", ("offline:" + *options.output).c_str(), 1);

    InstallSignalHandlers();
    const bool showStatus = !options.quiet && StderrIsTerminal();
    vlwplay::Player player(options, showStatus ? stderr : nullptr);
    return player.Run(interrupted, DeviceAsked(options));
}
