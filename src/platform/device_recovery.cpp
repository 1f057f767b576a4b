/*
 * Turns a loss and a return into one notice each: repeated calls change nothing, and playing is
 * updated before the post, so whoever handles the notice reads the new state.
 */
#include "platform/device_recovery.h"

#include "platform/device_queue.h"

namespace velmora::platform {

uint64_t StallBoundNs(uint32_t blockFrames, uint32_t samplesPerSec) {
    constexpr uint64_t kStallNs = 2000000000;  // plus four blocks' time
    // Blocks of 480 frames at 48000 Hz last 10 ms, giving 2.04 s.
    return kStallNs + 4 * FramesToNanoseconds(blockFrames, samplesPerSec);
}

void Recovery::MarkLost(uint64_t nowNs) {
    if (lost) return;
    lost = true;
    backoff.Lost(nowNs);
    playing.store(false, std::memory_order_release);
    Post(window, kDeviceLost, deviceValue, 0);
}

void Recovery::MarkBack() {
    if (!lost) return;
    lost = false;
    playing.store(true, std::memory_order_release);
    Post(window, kDeviceBack, deviceValue, 0);
}

}  // namespace velmora::platform
