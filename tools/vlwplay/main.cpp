// vlwplay: plays sound files together through the engine's C interface.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "keys.h"
#include "options.h"
#include "player.h"
#include "system.h"

namespace {

// Returned through Usage for a command line that cannot be run, so that scripts can tell it from
// kExitFailure, which a file, device or render error gives.
constexpr int kExitUsage = 2;

// Ends with its own newline: Usage puts its "try" hint straight after it, and --help adds another
// newline to leave a blank line before the long text.
const char kUsage[] = "usage: vlwplay [options] [file options] FILE...\n";

// This is a printf format, not plain text: main passes DeviceHelp() for its one %s. A percent sign
// added to the text must be doubled, and another conversion would need another argument in main.
const char kHelp[] =
    "Plays WAVE (.wav), Ogg Vorbis and Opus (.ogg, .oga, .opus), FLAC (.flac) and\n"
    "MP3 (.mp3) files together and exits when all have ended. A FILE of - is read\n"
    "from standard input (once), its format told by its first bytes.\n"
    "\n"
    "File options, for the file that follows them:\n"
    "  --volume V                linear gain (1 leaves the file as it is), or\n"
    "                            decibels: -6dB\n"
    "  --pan P                   -1 (left) to 1 (right); 0 leaves the file as it is\n"
    "  --fade SPAN,FIRST,FINAL[,AT]\n"
    "                            move the volume from FIRST to FINAL over SPAN ms,\n"
    "                            AT ms after the file starts (default 0); may repeat\n"
    "  --loop END,START,COUNT    at END ms (or 'end') jump back to START ms, COUNT\n"
    "                            times (or 'inf'); COUNT 0 is the same as 1, one\n"
    "                            jump; the last one given is in force. Loop points\n"
    "                            are checked once per block: a jump from the end of\n"
    "                            a file that is not a whole number of blocks leaves\n"
    "                            up to one block of silence (none with --quality high)\n"
    "  --seek MS                 start MS milliseconds into the file\n"
    "  --at MS                   start MS milliseconds after the playback starts (at\n"
    "                            the first block from then on); the playback starts\n"
    "                            with the file that starts first\n"
    "  --pitch RATIO             play faster or slower, 0.25 to 4 times the file's\n"
    "                            own rate; the pitch follows\n"
    "\n"
    "Global options:\n"
    "  --rate HZ, --channels N, --bits N\n"
    "                            output format; by default that of the first file\n"
    "                            (an Ogg file gives its rate and channels with 16\n"
    "                            bits; 44100 Hz, 2 channels, 16 bits when the first\n"
    "                            file's header cannot be read)\n"
    "  --block MS                block length in milliseconds (default 50), or a\n"
    "                            negative number of bytes\n"
    "%s"
    "  --list-devices            the devices --device can name, with descriptions\n"
    "  --quality exact|high      exact (the default) mixes as the engine always\n"
    "                            has; high ramps volume changes per sample, loops\n"
    "                            at the exact sample, converts rates band-limited\n"
    "  -o, --output FILE.wav     render into a WAV file as fast as possible, from\n"
    "                            the first sample of the first file to the last of\n"
    "                            the last one (or --duration); written beside FILE\n"
    "                            and moved into place at the end, never over an input\n"
    "  --keep-blocks             with -o: keep the device's whole blocks, the two\n"
    "                            silent start-up blocks included\n"
    "  --duration MS             stop after MS milliseconds (ends endless loops)\n"
    "  --gapless                 play the files one after another, each from the\n"
    "                            frame after the last of the one before (no --at)\n"
    "  -q, --quiet               no status line\n"
    "  -h, --help                this text\n"
    "  -V, --version             the version\n"
    "\n"
    "While playing on a terminal: space pauses and resumes, left and right seek\n"
    "5 s, q ends; Ctrl-Z and fg give the terminal to the shell and back. The status\n"
    "line shows each file's position, duration and state, the output's peak level\n"
    "per channel and any late blocks; at the end a line gives the time played.\n"
    "Ctrl-C stops cleanly.\n"
    "Exit status: 0 done, 1 a file or the device failed, 2 bad options, 130 Ctrl-C.\n";

// The library's list: one device a line, its name and description apart by a tab.
int ListDevices() {
    std::string list;
    if (!vlwplay::ListDevices(list)) {
        std::fprintf(stderr, "vlwplay: cannot list the devices: %s\n", VLW_GetLastError());
        return vlwplay::kExitFailure;
    }
    // The search resumes at the spot just replaced, which now holds a space, so the loop moves on
    // to the next tab and ends at npos. "a\tb" becomes "a  b".
    for (size_t at = 0; (at = list.find('\t', at)) != std::string::npos;) list.replace(at, 1, "  ");
    std::fputs(list.c_str(), stdout);
    return vlwplay::kExitOk;
}

// Returns the exit status so that main can report and leave in one statement. The text goes to
// stderr, apart from what --help and --list-devices print on stdout.
int Usage(const std::string& error) {
    std::fprintf(stderr, "vlwplay: %s\n%stry 'vlwplay --help' for more\n", error.c_str(), kUsage);
    return kExitUsage;
}

int Failure(const std::string& error) {
    std::fprintf(stderr, "vlwplay: %s\n", error.c_str());
    return vlwplay::kExitFailure;
}

// An -o comes first, then --device, then the environment. A --device hides VELMORA_DEVICE
// altogether: with "--device null" the answer is false even if the variable names an offline
// device. The 8 is the length of "offline:".
bool RendersOffline(const vlwplay::Options& options) {
    if (options.output) return true;
    const char* spec = options.device ? options.device->c_str() : std::getenv("VELMORA_DEVICE");
    return spec && std::strncmp(spec, "offline:", 8) == 0;
}

// The offline device named directly renders as -o does, beside its file and
// never over an input, but keeps the device's whole blocks.
void OfflineDeviceAsOutput(vlwplay::Options& options) {
    if (options.output || !RendersOffline(options)) return;
    // Makes the same choice as RendersOffline, which has just returned true, so spec is not null
    // here and has the 8 characters that the next line skips: "offline:a.wav" gives "a.wav".
    const char* spec = options.device ? options.device->c_str() : std::getenv("VELMORA_DEVICE");
    options.output = std::string(spec + 8);
    options.keepBlocks = true;
}

// Sets VELMORA_DEVICE for the engine. True when the device is ALSA's default
// because none was asked for (or "default" was): the player then asks for it
// by name, so a machine without a sound card fails with ALSA's reason instead
// of playing into the null device.
bool ChooseDevice(const vlwplay::Options& options, const std::string& renderPath) {
    // The engine writes to renderPath, the render target's own path, and not to the name given
    // with -o; main's Commit deals with that name after the run.
    if (options.output) {
        vlwplay::SetEnvironment("VELMORA_DEVICE", "offline:" + renderPath);
        return false;
    }
    const char* env = std::getenv("VELMORA_DEVICE");
    // Copies the variable's text into a string, because the pointer from getenv may not survive
    // the change to the environment below. An empty --device still hides the variable and ends up
    // at the default device.
    const std::string spec = options.device ? *options.device : env ? env : "";
    if (!spec.empty() && spec != "default") {
        vlwplay::SetEnvironment("VELMORA_DEVICE", spec);
        return false;
    }
    vlwplay::SetEnvironment("VELMORA_DEVICE", vlwplay::DefaultDeviceSpec());
    return true;
}

// The files named on the command line; standard input ("-") is none of them.
std::vector<std::string> Paths(const vlwplay::Options& options) {
    std::vector<std::string> paths;
    for (const auto& file : options.files) {
        // Tells standard input by its image and not by its name, so this gives the right list once
        // ReadStandardInputFile has run; before that, "-" would be listed as a file.
        if (!file.image) paths.push_back(file.path);
    }
    return paths;
}

// Reads standard input for the file named "-", which may be given once.
bool ReadStandardInputFile(vlwplay::Options& options, std::string& error) {
    // The first "-" reads the stream to its end, which would leave nothing for a second one.
    bool taken = false;
    for (auto& file : options.files) {
        if (file.path != "-") continue;
        if (taken) {
            error = "standard input ('-') can be played only once";
            return false;
        }
        taken = true;
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        if (!vlwplay::ReadStandardInput(*bytes, error)) return false;
        // Held by a shared pointer, so copying a FileOptions does not copy the sound's bytes.
        file.image = std::move(bytes);
    }
    return true;
}

// Run stores these figures as it ends, so this has to come after it. An empty wrote means that the
// sound went to a device.
void PrintSummary(std::FILE* status, const vlwplay::Player& player, const std::string& wrote) {
    const std::string summary =
        vlwplay::FormatSummary(player.PlayedMs(), player.ClippedSamples(), player.LateBlocks());
    if (wrote.empty()) {
        std::fprintf(status, "vlwplay: %s\n", summary.c_str());
    } else {
        std::fprintf(status, "vlwplay: wrote %s: %s\n", wrote.c_str(), summary.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    vlwplay::IgnoreBrokenPipes();
    const std::vector<std::string> arguments = vlwplay::Arguments(argc, argv);
    // These pointers lead into the strings of arguments, which must stay unchanged while
    // ParseOptions reads them. The options keep copies, so nothing depends on the pointers
    // afterwards.
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    vlwplay::Options options;
    std::string error;
    if (!vlwplay::ParseOptions(static_cast<int>(pointers.size()), pointers.data(), options,
                               error)) {
        return Usage(error);
    }
    // ParseOptions skips its completeness checks for --help, --version and --list-devices, so
    // options may hold no files here. These three have to be answered before anything below uses
    // the list.
    if (options.help) {
        std::printf("%s\n", kUsage);
        std::printf(kHelp, vlwplay::DeviceHelp());
        return vlwplay::kExitOk;
    }
    if (options.version) {
        std::printf("vlwplay %s\n", VELMORA_VERSION);
        return vlwplay::kExitOk;
    }
    if (options.listDevices) return ListDevices();
    // A render goes on until every sound has ended, so an endless loop would write without end.
    // Asking RendersOffline instead of testing options.output also catches an offline device named
    // by --device or the environment.
    if (RendersOffline(options) && vlwplay::HasEndlessLoop(options) && !options.duration) {
        return Usage("an endless loop needs --duration when rendering to a file");
    }
    // Has to come before OfflineDeviceAsOutput, which fills in output itself: after it,
    // --keep-blocks with an offline device would no longer be refused.
    if (options.keepBlocks && !options.output) return Usage("--keep-blocks needs -o FILE.wav");
    OfflineDeviceAsOutput(options);
    // From here on the order matters: reading standard input sets the images that Paths relies on,
    // and the inputs are checked before the render target is created, so a bad input ends the run
    // before any output exists.
    if (!ReadStandardInputFile(options, error)) return Failure(error);
    for (const std::string& path : Paths(options)) {
        if (!vlwplay::CheckInput(path, error)) return Failure(error);
    }
    std::unique_ptr<vlwplay::RenderTarget> target;
    if (options.output) {
        target = std::make_unique<vlwplay::RenderTarget>();
        if (!target->Create(*options.output, Paths(options), error)) return Failure(error);
    }
    // Player::Run starts the engine, so VELMORA_DEVICE must be set before then.
    const bool defaultDevice = ChooseDevice(options, target ? target->Path() : "");

    // Comes after standard input has been read whole: from here a signal is noticed by Run's loop,
    // which is not yet running during that read.
    vlwplay::InstallSignalHandlers();
    const bool showStatus = !options.quiet && vlwplay::IsTerminal(stderr);
    // A null status turns off the header line, the status line and the summary together. Errors go
    // to stderr regardless.
    std::FILE* status = showStatus ? stderr : nullptr;
    vlwplay::Player player(options, status);
    int result = player.Run(vlwplay::Interrupted(), defaultDevice);
    // A failed render leaves nothing behind; an interrupted one is kept.
    if (target && result != vlwplay::kExitFailure) {
        // Run has already shut the engine down, so the render is complete when Commit cuts it. An
        // interrupt gives 130, not kExitFailure, and so gets here. The range is in bytes of sound:
        // skip the start-up blocks, then keep a length, if one was set.
        const vlwplay::RenderRange range = player.Range();
        // A failed Commit changes result, which also suppresses the summary below, so no "wrote"
        // line appears for a file that is not in place.
        if (!target->Commit(range.skip, range.keep, error)) result = Failure(error);
    }
    if (status && result != vlwplay::kExitFailure) {
        PrintSummary(status, player, options.output.value_or(""));
    }
    return result;
}
