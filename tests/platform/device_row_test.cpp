// A device defined outside the library's folders takes one row of the device
// table and nothing else: the engine opens it by its setting, names it, and
// renders on request through it, as it does the offline device.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device_queue.h"
#include "platform/device_table.h"
#include "support/fixtures.h"
#include "velmora/engine.h"
#include "velmora/readers.h"

namespace {

namespace vp = velmora::platform;
using testsupport::Bytes;

// Keeps every rendered block's bytes in memory; plays on request only.
class MemoryDevice final : public vp::QueuedDevice, public vp::RenderOnRequest {
public:
    // The open notice is posted during construction, before a caller can queue a block, so it
    // comes ahead of the done notices. The clock is held by reference and must outlive the device.
    MemoryDevice(const std::string& name, const vp::PcmFormat& format, vp::WindowHandle notify,
                 vp::VirtualClock& virtualClock)
        : QueuedDevice(format, notify), name(name), clock(virtualClock) {
        Post(vp::kMmWomOpen, 0);
    }
    // Closes while this class's members still exist; after an explicit Close it finds closed set
    // and does nothing.
    ~MemoryDevice() override { Close(); }

    // Plays from the head of the queue until count is reached, the queue runs dry or the device is
    // closed, and returns how many it played. The lock covers just the removal: Send waits for the
    // window's handler, which may queue the block again. That refill is then there for the next
    // pass, so a short queue can serve a larger count.
    int32_t Render(int32_t count) override {
        int32_t played = 0;
        for (; played < count; ++played) {
            vp::BlockHeader* block;
            {
                std::lock_guard<std::mutex> held(lock);
                if (closed || head == nullptr) break;
                block = PopLocked();
            }
            const uint32_t frames = FramesOf(*block);
            Taken().insert(Taken().end(), block->data, block->data + frames * format.blockAlign);
            // Advanced before the notice, so the handler sees the time at which this block ended.
            clock.Advance(vp::FramesToNanoseconds(frames, format.samplesPerSec));
            vp::Send(notify, vp::kMmWomDone, DeviceValue(), reinterpret_cast<intptr_t>(block));
        }
        return played;
    }
    std::string WriteError() const override { return ""; }
    void Reset() override {
        std::lock_guard<std::mutex> held(lock);
        if (!closed) ReturnAllLocked();
    }
    // Setting closed under the lock stops Render and makes a second call return early. Queued
    // blocks go back before the close notice is posted, which keeps that notice last.
    void Close() noexcept override {
        {
            std::lock_guard<std::mutex> held(lock);
            if (closed) return;
            closed = true;
            ReturnAllLocked();
        }
        Post(vp::kMmWomClose, 0);
    }
    std::string Name() const override { return "memory:" + name; }
    vp::RenderOnRequest* Renderer() override { return this; }

    // Static storage outlives the engine and its device, so the test can read the bytes after
    // Finish. It is not cleared between devices.
    static Bytes& Taken() {
        static Bytes bytes;
        return bytes;
    }

private:
    const std::string name;
    vp::VirtualClock& clock;
};

// The argument is the text after "memory:". The device keeps a reference to the clock, so the
// pointer must not be null.
std::unique_ptr<vp::OutputDevice> OpenMemory(const std::string& argument,
                                             const vp::PcmFormat& format, vp::WindowHandle notify,
                                             vp::VirtualClock* clock, std::string&) {
    return std::make_unique<MemoryDevice>(argument, format, notify, *clock);
}

// The one row that adds the device.
const vp::DeviceRow kMemoryRow{"memory:", "memory:NAME", true, true, &OpenMemory};

// Plays a ramp for a few blocks on the device the setting names; its name.
std::string PlayScene(const std::string& setting, const std::string& sound) {
    // Set before the engine is constructed, since the engine picks its device by this variable.
    setenv("VELMORA_DEVICE", setting.c_str(), 1);
    Velmora_Engine engine(8000, 1, 16, 10);
    engine.SetVolume(engine.PlaySound(sound), 0.5f);
    EXPECT_EQ(engine.RenderBlocks(6), 6);
    std::string name = engine.DeviceName();
    engine.Finish();
    return name;
}

TEST(DeviceTable, ADeviceDefinedElsewhereIsOneRow) {
    testsupport::TempDir dir;
    const std::string sound = dir.File("ramp.wav"), offline = dir.File("offline.wav");
    testsupport::WriteFile(sound, testsupport::MakeWav(8000, 1, 16, testsupport::Ramp16(400, 1)));
    CreateSharedError();
    RegisterReaders();
    // Comes before the parsing below, which knows the "memory:" prefix only through this row.
    vp::AddDeviceRow(kMemoryRow);

    std::string error;
    vp::DeviceSpec spec;
    ASSERT_TRUE(vp::ParseDeviceSpec("memory:take", spec, error)) << error;
    EXPECT_EQ(spec.argument, "take");
    // A prefix without an argument is refused, and the message now ends with the new row's form.
    EXPECT_FALSE(vp::ParseDeviceSpec("memory:", spec, error));
    EXPECT_NE(error.find(" or memory:NAME)"), std::string::npos) << error;

    EXPECT_EQ(PlayScene("memory:take", sound), "memory:take");
    EXPECT_EQ(PlayScene("offline:" + offline, sound), "offline:" + offline);
    unsetenv("VELMORA_DEVICE");
    const Bytes& taken = MemoryDevice::Taken();
    // 10 ms at 8000 Hz is 80 frames of 2 bytes, so a block has 160 bytes and six have 960.
    EXPECT_EQ(taken.size(), 6u * 160u);
    // Without this check, two silent recordings would also pass the comparison below.
    EXPECT_NE(taken, Bytes(taken.size(), 0)) << "the sound is heard";
    EXPECT_EQ(taken, testsupport::ReadWav(offline).data) << "the same blocks as the offline device";
}

}  // namespace
