#include <gtest/gtest.h>

#include "velmora/timer.h"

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
    } cases[] = {{49900000, 49}, {50000000, 50}, {999999, 0}, {0, 0}, {100000000, 100}, {23219954, 23}};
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

TEST(Timer, RealClockCalibratesAgainstARealSecond) {
    Velmora_Timer timer(velmora::platform::DefaultClock());
    // At least a second of nanoseconds passed in the calibration sleep.
    EXPECT_GT(timer.MsPerTick(), 0.0);
    EXPECT_LE(timer.MsPerTick(), 1e-6);
    timer.Measure();
    EXPECT_GE(timer.GetLastInterval(), 0);
}

}  // namespace
