#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace velmora::platform {

uint64_t RealClock::Now() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void RealClock::Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Never destroyed: an audio thread may still read it while the process exits.
RealClock& DefaultClock() {
    static RealClock* clock = new RealClock;
    return *clock;
}

}  // namespace velmora::platform
