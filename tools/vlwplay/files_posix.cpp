/*
 * Checks input names and carries a render from a temporary file to its target through POSIX calls.
 * Create settles the target, refuses unsuitable ones and leaves an empty file whose name is in
 * path; the render fills it by that name, and Commit trims it and renames it over the target. A
 * non-empty path means the temporary file is still owned, so the destructor removes it after a
 * failure at any step. The temporary file shares the target's directory because rename cannot
 * cross file systems.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files.h"
#include "platform/wav_header.h"

namespace vlwplay {
namespace {

namespace wav = velmora::platform::wav;

constexpr size_t kMaxBaseBytes = 200;  // leaves room for the temporary name's additions

std::string SystemError() { return std::strerror(errno); }

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Succeeds only with all n bytes: short reads are continued, a read interrupted by a signal is
// repeated, and the end of the file before n bytes is a failure.
bool ReadAt(int fd, uint8_t* buffer, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t got = pread(fd, buffer, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

bool WriteAt(int fd, const uint8_t* buffer, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t put = pwrite(fd, buffer, n, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        buffer += put;
        n -= static_cast<size_t>(put);
        at += put;
    }
    return true;
}

// Moves keep bytes of data from skip to the front of the data, patches the
// sizes and cuts the file after them.
bool TrimWav(int fd, uint64_t skip, std::optional<uint64_t> keep, uint64_t& kept,
             std::string& error) {
    // SystemError is passed as a function, not as text, so errno is read when the message is
    // needed and not before the work starts.
    return wav::TrimData(
        [fd](uint8_t* buffer, size_t n, uint64_t at) {
            return ReadAt(fd, buffer, n, static_cast<off_t>(at));
        },
        [fd](const uint8_t* buffer, size_t n, uint64_t at) {
            return WriteAt(fd, buffer, n, static_cast<off_t>(at));
        },
        [fd](uint64_t size) { return ftruncate(fd, static_cast<off_t>(size)) == 0; }, SystemError,
        skip, keep, kept, error);
}

// "a/b.wav" gives "a", "b.wav" gives "." and "/b.wav" gives "/", so the result is never empty.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.substr(0, kMaxBaseBytes);
}

// A symbolic link is followed, so the file it names is replaced, not the link.
bool ResolveTarget(const std::string& name, std::string& resolved, std::string& error) {
    struct stat s;
    resolved = name;
    // lstat looks at the link itself where stat would follow it. A name that does not exist yet
    // passes unchanged.
    if (lstat(name.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) return true;
    char buffer[PATH_MAX];
    if (!realpath(name.c_str(), buffer)) {
        error = name + ": a link to nothing usable: " + SystemError();
        return false;
    }
    resolved = buffer;
    return true;
}

}  // namespace

bool CheckInput(const std::string& path, std::string& error) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0 || S_ISREG(s.st_mode)) return true;
    error = path + ": " + KindOf(s.st_mode) + ", not a sound file";
    return false;
}

RenderTarget::~RenderTarget() {
    if (!path.empty()) unlink(path.c_str());
}

bool RenderTarget::Create(const std::string& name, const std::vector<std::string>& inputs,
                          std::string& error) {
    if (!ResolveTarget(name, target, error)) return false;
    struct stat out;
    // A target that does not exist cannot be an input, so the comparison is needed only when stat
    // succeeds.
    if (stat(target.c_str(), &out) == 0) {
        if (!S_ISREG(out.st_mode)) {
            error = name + ": " + KindOf(out.st_mode) + "; the output must be a WAV file";
            return false;
        }
        for (const std::string& input : inputs) {
            struct stat in;
            // Device and inode together identify a file, so hard links and other spellings of its
            // path match too.
            if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
                in.st_ino == out.st_ino) {
                error = name + " is also an input (" + input + "); it is not overwritten";
                return false;
            }
        }
    }
    // "music/a.wav" gives "music/.a.wav.vlwplay-XXXXXX"; mkstemp overwrites the six X in place.
    // The longest name is 1 + 200 + 15 = 216 bytes.
    std::string pattern = DirectoryOf(target) + "/." + BaseOf(target) + ".vlwplay-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = "cannot create a file beside " + name + ": " + SystemError();
        return false;
    }
    // mkstemp makes the file private; a render gets the usual mode.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one is put back at once. With 022 the
    // file gets 0666 & ~022 = 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    path = pattern;
    return true;
}

bool RenderTarget::Commit(uint64_t skipBytes, std::optional<uint64_t> keepBytes,
                          std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + SystemError();
        return false;
    }
    const bool trimmed = TrimWav(fd, skipBytes, keepBytes, dataBytes, error);
    // Closed before either result is looked at, so a failed trim does not leak the descriptor. A
    // failed close can report a lost write, and so prevents the rename.
    const bool closed = close(fd) == 0;
    if (!trimmed) return false;
    if (!closed || rename(path.c_str(), target.c_str()) != 0) {
        error = "cannot move the render to " + target + ": " + SystemError();
        return false;
    }
    // The file now belongs to the target's name; an empty path keeps the destructor from unlinking
    // anything.
    path.clear();
    return true;
}

}  // namespace vlwplay
