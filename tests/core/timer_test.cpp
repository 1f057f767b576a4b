/*
 * Checks how a timer turns clock ticks into whole milliseconds, on clocks the tests move by hand
 * and once on the platform's default clock. Construction settles the milliseconds per tick and the
 * starting point, Measure closes an interval, and GetLastInterval reads it back without measuring,
 * so a clock has to be advanced before Measure to count.
 */
#include "velmora/timer.h"

#include <gtest/gtest.h>

namespace {

using velmora::platform::VirtualClock;

TEST(Timer, CalibratesOnTheVirtualClockWithoutRealTime) {
    VirtualClock clock;
    Velmora_Timer timer(clock);
    EXPECT_EQ(clock.Now(), 1000000000u);  // the calibration sleep advanced it
    EXPECT_DOUBLE_EQ(timer.MsPerTick(), 1e-6);
    EXPECT_EQ(timer.GetLastInterval(), 0);
}

TEST(Timer, IntervalsAreTruncatedWholeMilliseconds) {
    VirtualClock clock;
    Velmora_Timer timer(clock);
    struct Case {
        uint64_t ns;
        int32_t ms;
    } cases[] = {{49900000, 49}, {50000000, 50},   {999999, 0},
                 {0, 0},         {100000000, 100}, {23219954, 23}};
    // One timer serves every case, so a lost fraction must not carry over: 49.9 ms gives 49, and
    // the later 0.999999 ms still gives 0.
    for (const Case& c : cases) {
        clock.Advance(c.ns);
        timer.Measure();
        EXPECT_EQ(timer.GetLastInterval(), c.ms) << c.ns;
        EXPECT_EQ(timer.GetLastInterval(), c.ms) << "reading does not measure";
    }
}

TEST(Timer, FirstIntervalCountsFromTheEndOfConstruction) {
    VirtualClock clock;
    clock.Advance(12345678901);
    Velmora_Timer timer(clock);
    clock.Advance(20000000);
    timer.Measure();
    EXPECT_EQ(timer.GetLastInterval(), 20);
}

// A counter whose rate is stated; a calibration sleep on it is a fault.
class RatedClock final : public velmora::platform::Clock {
public:
    uint64_t Now() override { return ticks; }
    void Sleep(uint32_t) override { ADD_FAILURE() << "a clock of known rate was slept on"; }
    uint64_t TicksPerSecond() const override { return 3000000; }
    // Starts off zero so that a first interval counted from tick 0 would show: (777 + 149999) /
    // 3000 is 50.26, not the expected 49.
    uint64_t ticks = 777;
};

TEST(Timer, ClockOfKnownRateGivesTheFactorWithoutASleep) {
    RatedClock clock;
    Velmora_Timer timer(clock);
    EXPECT_DOUBLE_EQ(timer.MsPerTick(), 1000.0 / 3000000.0);
    clock.ticks += 149999;  // 49.9997 ms
    timer.Measure();
    EXPECT_EQ(timer.GetLastInterval(), 49);
}

TEST(Timer, RealClockStatesNanoseconds) {
    Velmora_Timer timer(velmora::platform::DefaultClock());
    // Exactly the stated rate: a calibration over a sleep never comes out exact.
    EXPECT_EQ(timer.MsPerTick(), 1e-6);
    timer.Measure();
    EXPECT_GE(timer.GetLastInterval(), 0);
}

}  // namespace
