/*
 * Signals through a Linux eventfd: a raise makes the descriptor readable for whoever polls it, and
 * it stays readable until cleared. The host window calls just report false.
 */
#include "platform/event_notice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform {

int OpenEventDescriptor(std::string& error) {
    const int descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (descriptor < 0) error = std::strerror(errno);
    return descriptor;
}

// A full counter (never reached: each raise adds one) leaves it readable anyway.
void RaiseEventDescriptor(int descriptor) {
    const uint64_t one = 1;
    (void)!write(descriptor, &one, sizeof one);
}

void ClearEventDescriptor(int descriptor) {
    // One read takes the whole count, so three raises need one clear; at zero it fails at once.
    uint64_t count = 0;
    (void)!read(descriptor, &count, sizeof count);
}

void CloseEventDescriptor(int descriptor) { close(descriptor); }

bool HostWindowsExist() { return false; }

bool PostToHostWindow(uintptr_t, uint32_t, uintptr_t, intptr_t) { return false; }

}  // namespace velmora::platform
