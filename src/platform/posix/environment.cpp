#include "platform/environment.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>

namespace velmora::platform {

bool ReadEnvironment(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (!found) return false;
    value = found;
    return true;
}

std::FILE* OpenAppendFile(const std::string& path) { return std::fopen(path.c_str(), "ae"); }

// SIGPIPE is held back on this thread while the line is written; one that
// this write raised is taken off again, so the host never sees it.
void WriteLogLine(std::FILE* out, const std::string& line) {
    sigset_t pipe;
    sigset_t previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    const bool written =
        std::fputs(line.c_str(), out) >= 0 && std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    if (!written) {
        std::clearerr(out);
        if (!alreadyPending) {
            const struct timespec none = {0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velmora::platform
