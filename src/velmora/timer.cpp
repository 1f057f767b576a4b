#include "velmora/timer.h"

namespace {
constexpr uint32_t kCalibrationMs = 1000;
}

Velmora_Timer::Velmora_Timer(velmora::platform::Clock& source) : clock(source) {
    if (const uint64_t rate = clock.TicksPerSecond(); msPerTick == 0.0 && rate != 0) {
        // What the calibration measures, known without the wait.
        msPerTick = 1000.0 / static_cast<double>(rate);
    }
    if (msPerTick == 0.0) {
        lastStamp = ReadTimeStamp();
        clock.Sleep(kCalibrationMs);
        uint64_t ticks = Lap();
        // A clock that did not move would give an infinite factor; count it as
        // one tick so intervals stay finite.
        msPerTick = 1000.0 / static_cast<double>(ticks ? ticks : 1);
    }
    Lap();
}

uint64_t Velmora_Timer::Lap() {
    uint64_t ticks = ReadTimeStamp() - lastStamp;
    lastStamp = ReadTimeStamp();
    return ticks;
}

void Velmora_Timer::Measure() {
    double ms = static_cast<double>(Lap()) * msPerTick;
    // The truncated value is kept to its low 32 bits; limit first so the
    // conversion itself stays defined.
    constexpr double kLimit = 9.2e18;
    int64_t whole = ms < kLimit ? static_cast<int64_t>(ms) : static_cast<int64_t>(kLimit);
    lastInterval = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}
