#pragma once
// A file the offline device writes at chosen offsets. Host thread of the device.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::platform {

class WriteOnlyFile final {
public:
    WriteOnlyFile() = default;
    ~WriteOnlyFile() { Close(); }
    WriteOnlyFile(const WriteOnlyFile&) = delete;
    WriteOnlyFile& operator=(const WriteOnlyFile&) = delete;

    // Creates the file (UTF-8 name) or truncates it, not inherited by child
    // processes. Opened without waiting and truncated only once known to be a
    // regular file: a FIFO would wait for a reader, and a header could not be
    // patched in it. False with the system's reason when it cannot.
    [[nodiscard]] bool Create(const std::string& path, std::string& reason);
    [[nodiscard]] bool IsOpen() const { return handle != kClosed; }
    // Writes all count bytes at offset; false with the system's reason when not.
    [[nodiscard]] bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count,
                               std::string& reason);
    // Cuts the file to size bytes; false with the system's reason when not.
    [[nodiscard]] bool Truncate(uint64_t size, std::string& reason);
    void Close();

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle = kClosed;  // the system's descriptor or handle
};

}  // namespace velmora::platform
