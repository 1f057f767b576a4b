/*
 * Reads one regular file through a descriptor kept in handle, which Open sets and Close puts back
 * to kClosed. Read and Seek share the descriptor's file position, while ReadAt leaves it alone.
 * Failed reads, seeks and Size return -1; Open alone gives the reason as text.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform {

bool TakesCodePageNames() { return false; }

bool ReadOnlyFile::Open(const std::string& path, std::string& reason) {
    // The file held before is closed first, so a failed Open leaves none open.
    Close();
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO without a writer from hanging the open, before fstat can turn it
        // down.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

int64_t ReadOnlyFile::Read(void* buffer, uint32_t count) {
    ssize_t got;
    do {
        got = ::read(static_cast<int>(handle), buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, uint32_t count) {
    ssize_t got;
    do {
        got = ::pread(static_cast<int>(handle), buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t ReadOnlyFile::Seek(int64_t offset, SeekFrom origin) {
    int whence = origin == SeekFrom::Start     ? SEEK_SET
                 : origin == SeekFrom::Current ? SEEK_CUR
                                               : SEEK_END;
    return ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
}

int64_t ReadOnlyFile::Size() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return -1;
    return info.st_size;
}

bool ReadOnlyFile::Identify(FileIdentity& identity) const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.number = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<uint64_t>(info.st_size);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005, so writes within the same second
    // can still differ.
    identity.written = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                       static_cast<uint64_t>(info.st_mtim.tv_nsec);
    return true;
}

void ReadOnlyFile::Close() {
    if (handle != kClosed) {
        ::close(static_cast<int>(handle));
        handle = kClosed;
    }
}

}  // namespace velmora::platform
