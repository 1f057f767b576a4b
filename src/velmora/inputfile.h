#pragma once
// The read-only, seekable stream a sound source reads its file through: a
// file by name, or a file image held in memory. No buffering: every read of a
// file is one read of the operating system. The end mark and the failure
// messages are what the readers rely on, alike for both kinds.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"

// A failure of the file layer; distinct from the engine's Velmora_Exception.
class Velmora_FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SeekOrigin { Start, Current, End };

// A whole file's bytes, shared read-only by every stream that reads them.
using FileImage = std::shared_ptr<const std::vector<uint8_t>>;

class InputFile final {
public:
    // Opens an existing file by its UTF-8 name. A name that is not valid
    // UTF-8 fails before any file is touched.
    explicit InputFile(const std::string& fileName);
    // Reads a file image as the file it was read from would read: positions
    // past its end read nothing, a negative one is refused. Never null.
    explicit InputFile(FileImage image);

    // One read of up to n bytes. 0 means the end, and a read error counts as 0.
    uint32_t ReadBlock(void* buffer, uint32_t n);
    // One read of up to n bytes at offset; the position Seek and ReadBlock
    // use is left undefined. 0 means the end, and a read error counts as 0.
    uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t n);
    // The open file itself, for a reader that reads it ahead on another
    // thread; null for an image or a closed stream.
    const velmora::platform::ReadOnlyFile* SystemFile() const {
        return image || IsClosed() ? nullptr : &file;
    }
    // Counts as closed from now on but leaves the system's file open: another
    // owner of its handle closes it.
    void LeaveOpen() { file.Release(); }
    void ReadExact(void* buffer, uint32_t n);
    uint32_t ReadUInt32();
    uint64_t Seek(int64_t offset, SeekOrigin origin);
    uint64_t Position();
    uint64_t Size();
    bool IsEnd();
    void Close();
    bool IsClosed() const { return image ? imageClosed : !file.IsOpen(); }

private:
    uint64_t SeekImage(int64_t offset, SeekOrigin origin);

    velmora::platform::ReadOnlyFile file;
    FileImage image;  // set for a stream from memory; kept until destruction
    uint64_t imagePosition = 0;
    bool imageClosed = false;
    bool endMark = false;  // set by a read that returned nothing
};

// True when the bytes form valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text);
