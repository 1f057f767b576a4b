/*
 * Creates or empties a disk file and writes blocks at explicit offsets, turning system error codes
 * into readable reasons. Create closes any earlier file, opens the new one, checks its type and
 * cuts it through Truncate; a failure on the way closes the handle again. WriteAt and Truncate
 * need a successful Create first.
 */
#include "platform/output_file.h"

#include <windows.h>

#include "platform/win32/unicode.h"

namespace velmora::platform {
namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

std::string SystemReason(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer, hence the cast and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length ? std::wstring(text, length) : L"";
    if (text) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    return wide.empty() ? "error " + std::to_string(code) : Narrow(wide);
}

}  // namespace

bool WriteOnlyFile::Create(const std::string& path, std::string& reason) {
    Close();
    std::wstring wide;
    if (!WideFileName(path, wide)) {
        reason = "not a name in UTF-8 or the ANSI code page";
        return false;
    }
    // OPEN_ALWAYS keeps the contents of an existing file, where CREATE_ALWAYS would cut it before
    // its type is known.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = SystemReason(GetLastError());
        return false;
    }
    handle = reinterpret_cast<intptr_t>(file);
    // Cut to nothing only once it is known to be a disk file, not a pipe or device.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        reason = "Not a regular file";
        Close();
        return false;
    }
    if (!Truncate(0, reason)) {
        Close();
        return false;
    }
    return true;
}

bool WriteOnlyFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count,
                            std::string& reason) {
    while (count > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile counts in 32 bits, so large blocks go in pieces: 0x50000000 bytes become
        // 0x40000000 and then 0x10000000.
        const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD put = 0;
        // A write that succeeds with no bytes counts as a failure, or the loop would never end.
        // Pieces already written stay in the file.
        if (!WriteFile(AsHandle(handle), bytes, chunk, &put, &at) || put == 0) {
            reason = SystemReason(GetLastError());
            return false;
        }
        bytes += put;
        count -= put;
        offset += put;
    }
    return true;
}

bool WriteOnlyFile::Truncate(uint64_t size, std::string& reason) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends at the current position, so the move must come first.
    if (SetFilePointerEx(AsHandle(handle), at, nullptr, FILE_BEGIN) &&
        SetEndOfFile(AsHandle(handle))) {
        return true;
    }
    reason = SystemReason(GetLastError());
    return false;
}

void WriteOnlyFile::Close() {
    if (handle != kClosed) {
        CloseHandle(AsHandle(handle));
        handle = kClosed;
    }
}

}  // namespace velmora::platform
