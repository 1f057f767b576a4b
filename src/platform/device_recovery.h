#pragma once
// What every system output does when it goes away (an unplugged card, a sound
// server that died or hangs, a removed endpoint): the engine's blocks go on in
// real time in silence, so sounds keep their place; the output is opened again
// 100 ms after the loss, then at twice the wait each time, every 2 s at most;
// the engine's window gets kDeviceLost once, and kDeviceBack once it plays again.

#include <atomic>
#include <cstdint>

#include "platform/messages.h"

namespace velmora::platform {

// No progress from an output for this long counts as a loss: a hung server
// or driver that keeps its connection open. Generous, so a slow start (a sound
// server's sink may begin a new stream a second late) is no loss.
uint64_t StallBoundNs(uint32_t blockFrames, uint32_t samplesPerSec);

// When a lost device is tried again: soon after the loss, then less and less
// often while it stays away, so a missing device costs little.
class Backoff final {
public:
    static constexpr uint64_t kFirstNs = 100000000;  // 100 ms
    static constexpr uint64_t kLongestNs = 2000000000;
    void Lost(uint64_t nowNs) {
        delay = kFirstNs;
        due = nowNs + delay;
    }
    bool Due(uint64_t nowNs) const { return nowNs >= due; }
    void Failed(uint64_t nowNs) {
        delay = delay * 2 > kLongestNs ? kLongestNs : delay * 2;
        due = nowNs + delay;
    }

private:
    uint64_t delay = kFirstNs;
    uint64_t due = 0;
};

// A device's state of loss and return, and its notices to the engine's
// window. Every call but Playing is made by one owner (the device's thread, or
// under the device's lock), as the device's header says.
class Recovery final {
public:
    Recovery(WindowHandle notify, uintptr_t device) : window(notify), deviceValue(device) {}

    bool Lost() const { return lost; }
    // Any thread: false while the output is lost.
    bool Playing() const { return playing.load(std::memory_order_acquire); }
    // The output is gone: posts kDeviceLost, once per loss.
    void MarkLost(uint64_t nowNs);
    // Whether opening it again is due now.
    bool Due(uint64_t nowNs) const { return backoff.Due(nowNs); }
    // Opening it again failed: the next try waits longer.
    void Failed(uint64_t nowNs) { backoff.Failed(nowNs); }
    // The output plays again: posts kDeviceBack.
    void MarkBack();

private:
    const WindowHandle window;
    const uintptr_t deviceValue;  // wParam of the notices, as for the waveform notices
    bool lost = false;
    Backoff backoff;
    std::atomic<bool> playing{true};
};

}  // namespace velmora::platform
