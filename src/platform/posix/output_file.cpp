/*
 * Creates a regular file and writes it at explicit offsets, so earlier bytes can be patched later.
 * Create must succeed before WriteAt or Truncate, which use handle unchecked. A failure returns
 * false with a message in reason.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform {

bool WriteOnlyFile::Create(const std::string& path, std::string& reason) {
    Close();
    int fd;
    do {
        // Without O_TRUNC, what the path names stays intact until it proves to be a regular file;
        // O_NONBLOCK keeps a FIFO with no reader from blocking the open.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular || ::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        // Read errno before close, which may change it.
        reason = regular ? std::strerror(errno) : "Not a regular file";
        ::close(fd);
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
        // A write of zero bytes counts as a full disk, since retrying it could loop forever.
        if (put <= 0) {
            reason = std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        // After a short write, say 60 of 100 bytes, the loop goes on with 40 at offset + 60.
        bytes += put;
        count -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

bool WriteOnlyFile::Truncate(uint64_t size, std::string& reason) {
    if (::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

void WriteOnlyFile::Close() {
    if (handle != kClosed) {
        ::close(static_cast<int>(handle));
        handle = kClosed;
    }
}

}  // namespace velmora::platform
