#pragma once
// Read-only access to an existing regular file through the operating system.
// Reports failures as results; the engine's file layer turns them into errors.

#include <cstdint>
#include <string>

namespace velmora::platform {

enum class SeekFrom { Start, Current, End };

// The longest name the system opens, in bytes (its path limit less the terminator).
constexpr size_t kMaxPathBytes = 4095;

// Whether a name that is not valid UTF-8 can still name a file: on Windows it
// is read in the ANSI code page, as hosts of the "A" calls pass names; POSIX
// names are taken as UTF-8 only.
bool TakesCodePageNames();

// What tells one file's contents from another's: the file itself (device and
// number on it), its size and when it was last written.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t number = 0;
    uint64_t size = 0;
    uint64_t written = 0;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && number == o.number && size == o.size && written == o.written;
    }
};

class ReadOnlyFile final {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile() { Close(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens an existing regular file for reading, shared with other readers,
    // not inherited by child processes and without waiting (a FIFO never
    // blocks). The name is UTF-8. False for a missing file, a directory or
    // anything else that is not a regular file, with the system's reason in
    // reason.
    [[nodiscard]] bool Open(const std::string& path, std::string& reason);
    [[nodiscard]] bool IsOpen() const { return handle != kClosed; }
    // One read at the current position; -1 on an error, 0 at the end.
    [[nodiscard]] int64_t Read(void* buffer, uint32_t count);
    // One read at offset, leaving the current position to the other calls'
    // use (Windows moves it): -1 on an error, 0 at the end.
    [[nodiscard]] int64_t ReadAt(uint64_t offset, void* buffer, uint32_t count);
    // The handle itself, for one more object reading the same open file;
    // Adopt makes that object read through it and Release makes it let go
    // without closing, so exactly one of them closes it.
    [[nodiscard]] intptr_t Handle() const { return handle; }
    void Adopt(intptr_t value) { handle = value; }
    void Release() { handle = kClosed; }
    // The new position, or -1 when the move is refused.
    [[nodiscard]] int64_t Seek(int64_t offset, SeekFrom origin);
    [[nodiscard]] int64_t Size() const;
    // False when the system cannot say.
    [[nodiscard]] bool Identify(FileIdentity& identity) const;
    void Close();

private:
    friend class FileWatch;
    static constexpr intptr_t kClosed = -1;
    intptr_t handle = kClosed;  // the system's descriptor or handle
};

}  // namespace velmora::platform
