#pragma once
// Tick sources for the engine's timer. The real clock counts nanoseconds of a
// monotonic counter; the virtual clock only moves when told to, so tests and
// the offline device get exact, repeatable time.

#include <atomic>
#include <cstdint>

namespace velmora::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Current tick count; ticks advance at a constant rate.
    virtual uint64_t Now() = 0;
    // Blocks (or, for a virtual clock, advances) for the given milliseconds.
    virtual void Sleep(uint32_t milliseconds) = 0;
    // Ticks per second when the platform states the counter's rate; 0 when
    // only measuring it against a sleep can tell.
    virtual uint64_t TicksPerSecond() const { return 0; }
};

// Nanoseconds of the system's monotonic clock. Thread-safe.
class RealClock final : public Clock {
public:
    uint64_t Now() override;
    void Sleep(uint32_t milliseconds) override;
    uint64_t TicksPerSecond() const override { return 1000000000u; }
};

// Nanoseconds that pass only through Advance() or Sleep(). Thread-safe. Its
// rate is left unstated, so a timer on it calibrates over a virtual second.
class VirtualClock final : public Clock {
public:
    uint64_t Now() override { return nanoseconds.load(std::memory_order_acquire); }
    void Sleep(uint32_t milliseconds) override { Advance(uint64_t{milliseconds} * 1000000u); }
    void Advance(uint64_t ns) { nanoseconds.fetch_add(ns, std::memory_order_acq_rel); }

private:
    std::atomic<uint64_t> nanoseconds{0};
};

// The process-wide real clock, the timer's default.
RealClock& DefaultClock();

}  // namespace velmora::platform
