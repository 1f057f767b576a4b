#include "platform/file.h"

#include <windows.h>

#include "platform/win32/unicode.h"

namespace velmora::platform {
namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Read access only, shared with other readers, existing files only; handles
// are not inherited by child processes. Pipes, consoles and devices are refused.
bool ReadOnlyFile::Open(const std::string& path) {
    Close();
    std::wstring wide;
    if (!Widen(path, wide)) return false;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return false;
    }
    handle = reinterpret_cast<intptr_t>(file);
    return true;
}

int64_t ReadOnlyFile::Read(void* buffer, uint32_t count) {
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle), buffer, count, &got, nullptr)) return -1;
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

void ReadOnlyFile::Close() {
    if (handle != kClosed) {
        CloseHandle(AsHandle(handle));
        handle = kClosed;
    }
}

}  // namespace velmora::platform
