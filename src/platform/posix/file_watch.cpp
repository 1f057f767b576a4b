#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velmora::platform {

FileWatch::~FileWatch() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

// Through the descriptor's own name in /proc, so the watch is on the file that
// was opened even when its name has since been given to another.
bool FileWatch::Open() {
    if (handle < 0) handle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return handle >= 0;
}

int32_t FileWatch::Add(const ReadOnlyFile& file) {
    if (handle < 0) return -1;
    const std::string name = "/proc/self/fd/" + std::to_string(file.handle);
    return ::inotify_add_watch(static_cast<int>(handle), name.c_str(), IN_MODIFY);
}

// A watch the system already ended (its file removed for good) is refused
// quietly.
void FileWatch::Remove(int32_t watch) {
    if (handle >= 0 && watch >= 0) ::inotify_rm_watch(static_cast<int>(handle), watch);
}

bool FileWatch::Changed() {
    if (handle < 0) return false;
    alignas(inotify_event) char events[4096];
    bool changed = false;
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle), events, sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & (IN_MODIFY | IN_Q_OVERFLOW)) changed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}

}  // namespace velmora::platform
