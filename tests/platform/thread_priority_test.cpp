// Real-time threads run first-in, first-out at a modest priority where the
// system grants it, and run normally (never fail to start) where it refuses.

#include <gtest/gtest.h>

#include <thread>

#include "platform/thread.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

using velmora::platform::Thread;

#ifndef _WIN32

// Whether this process may schedule a thread first-in, first-out at level 10.
bool RealTimePermitted() {
    bool granted = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 10;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return granted;
}

// The policy and priority the body ran with, packed into its exit code.
uint32_t PolicyOf(Thread::Priority priority) {
    Thread thread;
    EXPECT_TRUE(thread.Start(
        [] {
            int policy = 0;
            sched_param param{};
            pthread_getschedparam(pthread_self(), &policy, &param);
            return static_cast<uint32_t>(policy * 1000 + param.sched_priority);
        },
        priority));
    EXPECT_TRUE(thread.Join());
    return thread.ExitCode();
}

TEST(ThreadPriority, RealTimeWherePermittedNormalOtherwise) {
    const uint32_t normal = SCHED_OTHER * 1000;
    EXPECT_EQ(PolicyOf(Thread::Priority::Normal), normal);
    const uint32_t wanted = RealTimePermitted() ? SCHED_FIFO * 1000 + 10 : normal;
    EXPECT_EQ(PolicyOf(Thread::Priority::RealTime), wanted);
}

#endif

// Everywhere: a real-time request never keeps the body from running.
TEST(ThreadPriority, RealTimeBodyRuns) {
    Thread thread;
    ASSERT_TRUE(thread.Start([] { return 42u; }, Thread::Priority::RealTime));
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(thread.ExitCode(), 42u);
}

}  // namespace
