/*
 * Runs two play buffers against a device that writes a WAV file, and counts how often they are
 * refilled. Rendering a block hands it back and raises a done notice on the window, whose handler
 * calls Refill to write whatever is no longer queued. The device pointer must be set before a
 * buffer is made, as a buffer is queued from its construction.
 */
#include "velmora/playbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/device_table.h"
#include "platform/messages.h"
#include "support/fixtures.h"
#include "support/test_engine.h"
#include "velmora/mixer.h"

namespace {

namespace vp = velmora::platform;

// Two play buffers on the offline device, refilled from the window's notices
// the way the engine refills them.
class PlayBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        window =
            vp::OpenWindow([this](vp::WindowHandle, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
                if (m == vp::kMmWomDone) Refill();
                return 0;
            });
        ASSERT_NE(window, 0u);
        vp::PcmFormat format{1, 2, 8000, 32000, 4, 16, 0};
        std::string error;
        vp::DeviceSpec spec;
        ASSERT_TRUE(vp::ParseDeviceSpec(("offline:" + dir.File("o.wav")).c_str(), spec, error));
        device = vp::OpenOutputDevice(spec, format, window, &engine.Clock(), error);
        ASSERT_NE(device, nullptr) << error;
        outputDevice = device.get();
        mixer = std::make_unique<Velmora_Mixer>();
    }
    // The device is closed before the buffers are released, since it may still hold their queued
    // blocks. outputDevice only borrows what device owns, so it is cleared here.
    void TearDown() override {
        device->Close();
        Velmora_PlayBuffer::List().ReleaseAll();
        outputDevice = nullptr;
        vp::CloseWindow(window);
    }
    void Refill() {
        ++notices;
        for (Velmora_PlayBuffer* b : Velmora_PlayBuffer::List().Snapshot()) {
            if (!b->IsQueued()) {
                b->Write();
                ++writes;
            }
        }
    }

    // Declared first and so destroyed last: the device is opened with this engine's clock.
    testsupport::TestEngine engine{8000, 2, 16, 800};
    testsupport::TempDir dir;
    vp::WindowHandle window = 0;
    std::unique_ptr<vp::OutputDevice> device;
    std::unique_ptr<Velmora_Mixer> mixer;
    int notices = 0, writes = 0;
};

TEST_F(PlayBufferTest, BothBlocksAreQueuedAtOnceAndRefilledWhenReturned) {
    auto* a = new Velmora_PlayBuffer(mixer.get());
    auto* b = new Velmora_PlayBuffer(mixer.get());
    EXPECT_TRUE(a->IsQueued());
    EXPECT_TRUE(b->IsQueued());
    // 800 bytes are 200 stereo 16-bit frames, 25 ms at 32000 bytes a second.
    EXPECT_EQ(a->GetHeader()->bufferLength, 800u);
    EXPECT_EQ(a->GetHeader()->flags & (vp::kBlockBeginLoop | vp::kBlockEndLoop),
              vp::kBlockBeginLoop | vp::kBlockEndLoop);
    // Only two blocks are queued at first, so a third can be rendered only if a notice has already
    // put a returned one back.
    ASSERT_EQ(device->Renderer()->Render(3), 3);
    EXPECT_EQ(notices, 3);
    EXPECT_EQ(writes, 3);  // each returned block was written again
    EXPECT_TRUE(a->IsQueued() && b->IsQueued());
    device->Close();
    testsupport::WavFile wav = testsupport::ReadWav(dir.File("o.wav"));
    EXPECT_EQ(wav.data, testsupport::Bytes(3 * 800, 0));  // silence: no sound plays
}

TEST_F(PlayBufferTest, ANoticeWithBothBlocksStillQueuedWritesNothing) {
    new Velmora_PlayBuffer(mixer.get());
    new Velmora_PlayBuffer(mixer.get());
    vp::Send(window, vp::kMmWomDone, 0, 0);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(writes, 0);
}

}  // namespace
