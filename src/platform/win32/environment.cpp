#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/unicode.h"

namespace velmora::platform {

// Read from the process's environment block, which SetEnvironmentVariableW
// changes; the C runtime's copy (getenv) misses what a host sets that way.
bool ReadEnvironment(const char* name, std::string& value) {
    std::wstring wideName;
    if (!Widen(name, wideName)) return false;
    std::wstring buffer(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value.clear();  // set, but empty
            return true;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            value = Narrow(buffer);
            return true;
        }
        buffer.resize(length);  // the size needed, terminator included
    }
}

std::FILE* OpenAppendFile(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, wide)) return nullptr;
    return _wfopen(wide.c_str(), L"aN");  // N: not inherited by child processes
}

// Windows has no SIGPIPE: a write to a closed pipe only fails.
void WriteLogLine(std::FILE* out, const std::string& line) {
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace velmora::platform
