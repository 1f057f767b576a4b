#include <windows.h>

// These need windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "fileformat.h"
#include "keys.h"
#include "system.h"

namespace vlwplay {
namespace {

volatile std::sig_atomic_t interrupted = 0;  // set on the console's handler thread

HANDLE HandleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::wstring Widen(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return "";
    std::string text(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    return text;
}

// Ctrl-C, Ctrl-Break and the console closing: the first asks the main loop
// to stop; a second ends the process through the default handler.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (interrupted) {
        RestoreTerminal();
        return FALSE;
    }
    interrupted = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    return TRUE;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

// The library reads its environment with GetEnvironmentVariableW.
void SetEnvironment(const char* name, const std::string& value) {
    SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

std::FILE* OpenForReading(const std::string& path) { return _wfopen(Widen(path).c_str(), L"rb"); }

bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& error) {
    // A sound's bytes, not text: no CR-LF folding, no stop at Ctrl-Z.
    if (_setmode(_fileno(stdin), _O_BINARY) == -1) {
        error = "standard input: cannot be read as bytes";
        return false;
    }
    return ReadWholeStream(stdin, bytes, error);
}

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    const HANDLE handle = HandleOf(stream);
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Windows has no SIGPIPE: a write to a closed pipe only fails.
void IgnoreBrokenPipes() {}

void InstallSignalHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

const volatile std::sig_atomic_t& Interrupted() { return interrupted; }

const char* DefaultDeviceSpec() { return "waveout"; }
const char* DefaultDeviceFailure() { return "Cannot open the waveOut device"; }

const char* DeviceHelp() {
    return "  --device SPEC             default, waveout, wasapi, wasapi:ID, null or\n"
           "                            offline:PATH (sets VELMORA_DEVICE); default and\n"
           "                            waveout are the waveform mapper, wasapi the\n"
           "                            default WASAPI endpoint (--list-devices shows the\n"
           "                            ids); without a sound device it fails with the\n"
           "                            system's reason: use -o or --device null\n";
}

}  // namespace vlwplay
