/*
 * Opens an existing disk file for reading and serves reads, seeks, size and identity from one
 * Win32 handle, kept as an integer that is kClosed when nothing is open. Open drops any earlier
 * file first and stores the new handle only after its checks pass, so a failed Open leaves the
 * object closed. Failures come back as a reason text from Open, and as -1 or false from the calls
 * that use the handle.
 */
#include "platform/file.h"

#include <windows.h>

#include <string>

#include "platform/win32/unicode.h"

namespace velmora::platform {
namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The same words as the POSIX build for the failures a host meets most.
std::string OpenFailure(DWORD code, const std::wstring& wide) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return "No such file or directory";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "Too many open files";
        // CreateFileW, opened without backup semantics, reports a directory as access denied, so
        // the attributes are looked up to tell the two apart.
        case ERROR_ACCESS_DENIED: {
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return "Is a directory";
            }
            return "Permission denied";
        }
        default:
            // A file that another handle holds open for writing ends here, as "system error 32", a
            // sharing violation.
            return "system error " + std::to_string(code);
    }
}

}  // namespace

bool TakesCodePageNames() { return true; }

// Read access only, shared with other readers, existing files only; handles
// are not inherited by child processes. Pipes, consoles and devices are refused.
bool ReadOnlyFile::Open(const std::string& path, std::string& reason) {
    Close();
    std::wstring wide;
    if (!WideFileName(path, wide)) {
        reason = "not a name in UTF-8 or the ANSI code page";
        return false;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = OpenFailure(GetLastError(), wide);
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        reason = "Not a regular file";
        return false;
    }
    handle = reinterpret_cast<intptr_t>(file);
    return true;
}

int64_t ReadOnlyFile::Read(void* buffer, uint32_t count) {
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with no bytes, so 0 means the end and -1 a failure.
    if (!ReadFile(AsHandle(handle), buffer, count, &got, nullptr)) return -1;
    return got;
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, uint32_t count) {
    OVERLAPPED at{};
    // The offset travels as two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1. The
    // handle is synchronous, so the call still finishes before it returns, and it moves the
    // position that Read goes on from.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle), buffer, count, &got, &at)) {
        // With an explicit offset, reading at or past the end fails with this code instead of
        // succeeding with no bytes; it is turned into the same 0 that Read gives.
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

int64_t ReadOnlyFile::Seek(int64_t offset, SeekFrom origin) {
    const DWORD method = origin == SeekFrom::Start     ? FILE_BEGIN
                         : origin == SeekFrom::Current ? FILE_CURRENT
                                                       : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(AsHandle(handle), distance, &position, method)) return -1;
    return position.QuadPart;
}

int64_t ReadOnlyFile::Size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(handle), &size)) return -1;
    return size.QuadPart;
}

bool ReadOnlyFile::Identify(FileIdentity& identity) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(AsHandle(handle), &info)) return false;
    identity.device = info.dwVolumeSerialNumber;
    // Volume serial and file index together name the file, whatever path led to it.
    identity.number = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    identity.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    identity.written =
        uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
    return true;
}

void ReadOnlyFile::Close() {
    if (handle != kClosed) {
        CloseHandle(AsHandle(handle));
        handle = kClosed;
    }
}

}  // namespace velmora::platform
