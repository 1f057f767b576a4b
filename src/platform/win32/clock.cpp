#include "platform/clock.h"

#include <windows.h>

namespace velmora::platform {
namespace {

// The performance counter's rate is fixed at boot.
uint64_t CounterFrequency() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    return frequency;
}

}  // namespace

// Nanoseconds of the performance counter: whole seconds and the rest apart,
// so the product stays within 64 bits.
uint64_t RealClock::Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    const uint64_t frequency = CounterFrequency();
    constexpr uint64_t kNsPerSecond = 1000000000u;
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

void RealClock::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

RealClock& DefaultClock() {
    static RealClock clock;
    return clock;
}

}  // namespace velmora::platform
