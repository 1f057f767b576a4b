#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform {

bool WriteOnlyFile::Create(const std::string& path, std::string& reason) {
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    handle = fd;
    return true;
}

bool WriteOnlyFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count,
                            std::string& reason) {
    while (count > 0) {
        ssize_t put = ::pwrite(static_cast<int>(handle), bytes, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            reason = put < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        bytes += put;
        count -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

void WriteOnlyFile::Close() {
    if (handle != kClosed) {
        ::close(static_cast<int>(handle));
        handle = kClosed;
    }
}

}  // namespace velmora::platform
