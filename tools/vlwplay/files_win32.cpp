/*
 * Checks input names and carries a render from a temporary file to its target through the Win32
 * API. Probe answers what a name refers to and whether two names are one file; CheckInput and
 * Create both rest on it. Create leaves an empty file whose name is in path, the render fills it
 * by that name, and Commit trims it and moves it over the target. While path is non-empty the
 * temporary file is still owned and the destructor deletes it. Names are held as UTF-8 and widened
 * at each call that takes a file name.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "files.h"
#include "platform/wav_header.h"

namespace vlwplay {
namespace {

namespace wav = velmora::platform::wav;

constexpr size_t kMaxBaseBytes = 200;  // leaves room for the temporary name's additions
constexpr int kNameTries = 100;

// The first call only counts the wide characters, the second fills them in. The length is passed
// explicitly, so no terminator is counted, and empty text gives an empty result.
std::wstring Widen(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The default argument is evaluated at the call, before anything in the body can change the last
// error. The system allocates the text, hence LocalFree, and its trailing full stop and line break
// are stripped so the message can end a longer one.
std::string SystemError(DWORD code = GetLastError()) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "";
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "system error " + std::to_string(code) : message;
}

// A handle that only reads the file's attributes and identity: it never
// waits for, or changes, what it names.
class Probe final {
public:
    // Backup semantics are needed to open a directory at all, which lets Kind name it. Sharing
    // everything lets the probe open files that others are using, as far as they share them.
    explicit Probe(const std::string& path)
        : handle(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~Probe() {
        if (Exists()) CloseHandle(handle);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool Exists() const { return handle != INVALID_HANDLE_VALUE; }
    // Null for a regular file, else what it is.
    const char* Kind() const {
        // Needs an open handle, so callers ask Exists first. The type is tested before the file
        // information, which only disk files can supply.
        const DWORD type = GetFileType(handle);
        if (type == FILE_TYPE_PIPE) return "a pipe";
        if (type != FILE_TYPE_DISK) return "a device";
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info)) return "not a regular file";
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
        return nullptr;
    }
    // The same file under any name: the volume and the file's index on it.
    bool SameFile(const Probe& other) const {
        // False when either name could not be opened, so a missing input never counts as the
        // target.
        BY_HANDLE_FILE_INFORMATION a, b;
        return Exists() && other.Exists() && GetFileInformationByHandle(handle, &a) &&
               GetFileInformationByHandle(other.handle, &b) &&
               a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
               a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    }

private:
    HANDLE handle;
};

// Splits a 64-bit offset into the two halves the API takes: 0x100000010 becomes Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

bool ReadAt(HANDLE file, uint8_t* buffer, DWORD n, uint64_t at) {
    while (n > 0) {
        OVERLAPPED where = At(at);
        DWORD got = 0;
        // The position is rebuilt each round because at has moved on. Reading nothing means the
        // file ended before n bytes, which is a failure.
        if (!ReadFile(file, buffer, n, &got, &where) || got == 0) return false;
        buffer += got;
        n -= got;
        at += got;
    }
    return true;
}

bool WriteAt(HANDLE file, const uint8_t* buffer, DWORD n, uint64_t at) {
    while (n > 0) {
        OVERLAPPED where = At(at);
        DWORD put = 0;
        if (!WriteFile(file, buffer, n, &put, &where) || put == 0) return false;
        buffer += put;
        n -= put;
        at += put;
    }
    return true;
}

// SetEndOfFile cuts at the file pointer, so the pointer has to be moved first. ReadAt and WriteAt
// give their own offsets and do not depend on it.
bool CutAt(HANDLE file, uint64_t size) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Moves keep bytes of data from skip to the front of the data, patches the
// sizes and cuts the file after them.
bool TrimWav(HANDLE file, uint64_t skip, std::optional<uint64_t> keep, uint64_t& kept,
             std::string& error) {
    // The callbacks narrow n to a DWORD, so a single request must stay below 4 GiB. SystemError is
    // wrapped in a lambda because a default argument is lost when a function is passed as a value.
    return wav::TrimData(
        [file](uint8_t* buffer, size_t n, uint64_t at) {
            return ReadAt(file, buffer, static_cast<DWORD>(n), at);
        },
        [file](const uint8_t* buffer, size_t n, uint64_t at) {
            return WriteAt(file, buffer, static_cast<DWORD>(n), at);
        },
        [file](uint64_t size) { return CutAt(file, size); }, [] { return SystemError(); }, skip,
        keep, kept, error);
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// "C:\music\a.wav" gives "C:\music". "C:\a.wav" gives "C:", which becomes the root again when
// Create adds its backslash.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = LastSeparator(path);
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = LastSeparator(path);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.substr(0, kMaxBaseBytes);
}

}  // namespace

bool CheckInput(const std::string& path, std::string& error) {
    const Probe probe(path);
    // A name that cannot be opened passes here, like a regular file.
    const char* kind = probe.Exists() ? probe.Kind() : nullptr;
    if (!kind) return true;
    error = path + ": " + kind + ", not a sound file";
    return false;
}

RenderTarget::~RenderTarget() {
    if (!path.empty()) DeleteFileW(Widen(path).c_str());
}

// The target is replaced as named: a symbolic link there is replaced itself,
// not the file it points to.
bool RenderTarget::Create(const std::string& name, const std::vector<std::string>& inputs,
                          std::string& error) {
    target = name;
    const Probe out(target);
    if (out.Exists()) {
        if (const char* kind = out.Kind()) {
            error = name + ": " + kind + "; the output must be a WAV file";
            return false;
        }
        for (const std::string& input : inputs) {
            // The temporary Probe lives until the whole condition is evaluated, so both files are
            // open while their identities are compared.
            if (out.SameFile(Probe(input))) {
                error = name + " is also an input (" + input + "); it is not overwritten";
                return false;
            }
        }
    }
    // For "a.wav" in process 1234 the first candidate is ".\.a.wav.vlwplay-1234-0". The process id
    // keeps players running at once apart, and the final number steps past names already in use.
    const std::string stem = DirectoryOf(target) + "\\." + BaseOf(target) + ".vlwplay-" +
                             std::to_string(GetCurrentProcessId());
    for (int i = 0; i < kNameTries; ++i) {
        const std::string candidate = stem + "-" + std::to_string(i);
        // CREATE_NEW tests for the name and creates the file in one step, so an existing file is
        // never opened or emptied.
        HANDLE file = CreateFileW(Widen(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            path = candidate;
            return true;
        }
        // Only a name already taken is worth another try; an error such as a missing directory
        // would come back for every candidate.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = "cannot create a file beside " + name + ": " + SystemError();
    return false;
}

bool RenderTarget::Commit(uint64_t skipBytes, std::optional<uint64_t> keepBytes,
                          std::string& error) {
    // Opened without sharing, so this fails while the render still has the file open; its writer
    // must close it before Commit.
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = path + ": " + SystemError();
        return false;
    }
    const bool trimmed = TrimWav(file, skipBytes, keepBytes, dataBytes, error);
    // The handle must be closed before the move, since it shares nothing and would block it.
    // Closing ahead of the check on trimmed also frees it when the trim failed.
    const bool closed = CloseHandle(file) != 0;
    if (!trimmed) return false;
    // Without the replace flag an existing target would make the move fail. After a failure path
    // is still set, so the destructor deletes the temporary file.
    if (!closed ||
        !MoveFileExW(Widen(path).c_str(), Widen(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "cannot move the render to " + target + ": " + SystemError();
        return false;
    }
    // The name no longer belongs to this object, so the destructor has nothing to delete.
    path.clear();
    return true;
}

}  // namespace vlwplay
