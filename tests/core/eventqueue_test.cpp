// The event ring on its own: order, the slot kept for the overflow, the
// overflow's place and count, and what Flush reports for notices.

#include <gtest/gtest.h>

#include <vector>

#include "velmora/events.h"

namespace {

constexpr uint32_t kCapacity = Velmora_EventQueue::kCapacity;

std::vector<Velmora_Event> Take(Velmora_EventQueue& queue, size_t most = SIZE_MAX) {
    std::vector<Velmora_Event> out;
    Velmora_Event event;
    while (out.size() < most && queue.Poll(event)) out.push_back(event);
    return out;
}

TEST(EventQueue, OverflowStandsWhereTheLostEventsWouldHaveBeen) {
    struct Case {
        uint32_t posted;     // events posted while the host takes none
        uint32_t taken;      // then taken before the next pass flushes
        uint32_t overflows;  // overflow events expected in all
    };
    const Case cases[] = {
        {kCapacity - 2, 0, 0}, {kCapacity, 0, 1}, {kCapacity + 50, 0, 1}, {kCapacity + 50, 10, 1}};
    for (const Case& c : cases) {
        Velmora_EventQueue queue;
        for (uint32_t i = 0; i < c.posted; ++i) queue.Post(kEventSoundEnded, int32_t(i + 1), 0, i);
        EXPECT_EQ(queue.Flush(7), std::min(c.posted, kCapacity)) << c.posted;
        std::vector<Velmora_Event> seen = Take(queue, c.taken);
        queue.Post(kEventLoopJumped, 9999, 3, 8);  // after the loss: kept only once room came
        queue.Flush(8);
        for (const Velmora_Event& e : Take(queue)) seen.push_back(e);

        uint32_t overflows = 0;
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].kind == kEventOverflow) {
                ++overflows;
                EXPECT_EQ(i, kCapacity - 1u) << c.posted;
                EXPECT_EQ(uint32_t(seen[i].detail), c.posted - (kCapacity - 1)) << c.posted;
            } else if (seen[i].kind == kEventSoundEnded) {
                EXPECT_EQ(seen[i].soundId, int32_t(i + 1)) << "order, " << c.posted;
            }
        }
        EXPECT_EQ(overflows, c.overflows) << c.posted;
        // The event after the loss comes last when the host had made room before it.
        const bool kept = c.overflows == 0 || c.taken > 0;
        EXPECT_EQ(seen.back().kind == kEventLoopJumped, kept) << c.posted;
    }
}

TEST(EventQueue, RecentNamesTheEventsFlushReported) {
    Velmora_EventQueue queue;
    queue.Post(kEventSoundEnded, 1, 0, 0);
    queue.Post(kEventSoundEnded, 2, 1, 0);
    ASSERT_EQ(queue.Flush(0), 2u);
    EXPECT_EQ(queue.Recent(1).soundId, 1);
    EXPECT_EQ(queue.Recent(0).soundId, 2);
    EXPECT_EQ(queue.Flush(0), 0u);
    EXPECT_TRUE(queue.Waiting());
    Take(queue);
    EXPECT_FALSE(queue.Waiting());
}

}  // namespace
