#pragma once
// Measures the whole milliseconds between two device notifications. Audio
// thread only after construction.

#include <cstdint>

#include "platform/clock.h"

class Velmora_Timer {
public:
    // Takes its factor from the clock's stated rate, or calibrates it against
    // a one-second sleep of a clock that states none (no real time for a
    // virtual clock).
    explicit Velmora_Timer(velmora::platform::Clock& clock = velmora::platform::DefaultClock());
    virtual ~Velmora_Timer() = default;

    virtual int32_t GetLastInterval() const { return lastInterval; }
    virtual void Measure();

    uint64_t ReadTimeStamp() { return clock.Now(); }
    // Ticks since the last stamp; the stamp is then taken anew.
    uint64_t Lap();
    double MsPerTick() const { return msPerTick; }

private:
    velmora::platform::Clock& clock;
    int32_t lastInterval = 0;  // whole milliseconds between the last two measurements
    uint64_t lastStamp = 0;
    double msPerTick = 0.0;
};
