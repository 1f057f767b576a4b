// The null device counts the blocks that came late: each time its queue ran
// empty after a block had played. The start and a reset are not late.

#include <gtest/gtest.h>

#include <string>

#include "audio_loop.h"

namespace {

using namespace platformtest;

constexpr uint32_t kFrames = 441;  // 10 ms at 44100 Hz

std::unique_ptr<OutputDevice> OpenNull(const AudioLoop& loop) {
    DeviceSpec spec;
    std::string error;
    EXPECT_TRUE(ParseDeviceSpec("null", spec, error));
    auto device = OpenOutputDevice(spec, Format(44100, 2, 16), loop.Window(), nullptr, error);
    EXPECT_NE(device, nullptr) << error;
    return device;
}

size_t DoneCount(const std::vector<Notice>& all) { return AudioLoop::Count(all, kMmWomDone); }

TEST(NullDeviceLateBlocks, EveryEmptyQueueAfterAPlayedBlockCountsOnce) {
    AudioLoop loop;
    auto device = OpenNull(loop);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Underruns(), 0u);  // waiting for the first block is not late

    // Two blocks queued together play back to back; only the end is late.
    Block first(kFrames * 4), second(kFrames * 4);
    loop.Run([&] {
        for (Block* block : {&first, &second}) {
            device->Prepare(block->header);
            ASSERT_TRUE(device->Write(block->header));
        }
    });
    loop.WaitFor([](const std::vector<Notice>& all) { return DoneCount(all) == 2; });
    // The count is taken under the device's lock before the last notice is
    // left behind, so a reset (which takes the lock) sees it.
    device->Reset();
    EXPECT_EQ(device->Underruns(), 1u);

    // After the reset, one block alone: late again once it has played.
    loop.Run([&] { ASSERT_TRUE(device->Write(first.header)); });
    loop.WaitFor([](const std::vector<Notice>& all) { return DoneCount(all) == 3; });
    device->Close();
    EXPECT_EQ(device->Underruns(), 2u);
}

TEST(NullDeviceLateBlocks, AResetWithBlocksQueuedIsNotLate) {
    AudioLoop loop;
    auto device = OpenNull(loop);
    ASSERT_NE(device, nullptr);
    Block longOne(44100 * 4 * 5), other(44100 * 4 * 5);  // five seconds each
    loop.Run([&] {
        for (Block* block : {&longOne, &other}) {
            device->Prepare(block->header);
            ASSERT_TRUE(device->Write(block->header));
        }
    });
    device->Reset();
    device->Close();  // joins the device thread, which saw the emptied queue
    EXPECT_EQ(device->Underruns(), 0u);
}

}  // namespace
