/*
 * Plays blocks through the ALSA backend and compares what came back, or what reached a file, with
 * what was handed over. The tests that refill blocks share one shape: the loop's window goes into
 * OpenAlsa, the device pointer is set before loop.Run queues the first blocks, and done notices
 * then drive the refills on the loop thread. The test thread waits for the expected count and
 * calls Stop before it reads state the loop thread changed. The remaining tests cover a failed
 * open, the process-wide error handler and the choice of the default device.
 */
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_loop.h"
#include "support/fixtures.h"

// The ALSA backend is driven through ALSA's own plugins, so no sound card is needed.

namespace {

using namespace platformtest;
using testsupport::Bytes;

// Gives null both when the setting does not parse and when the PCM does not open, with the reason
// left in error. The format is fixed at two 16-bit channels, so a frame is 4 bytes; the block
// sizes in these tests are frames times 4.
std::unique_ptr<OutputDevice> OpenAlsa(const std::string& name, WindowHandle window,
                                       std::string& error) {
    DeviceSpec spec;
    if (!ParseDeviceSpec(("alsa:" + name).c_str(), spec, error)) return nullptr;
    return OpenOutputDevice(spec, Format(44100, 2, 16), window, nullptr, error);
}

TEST(AlsaDevice, FilePluginReceivesExactlyTheBlocksWritten) {
    constexpr uint32_t kBlocks = 6;
    constexpr size_t kSize = 1024 * 4;
    testsupport::TempDir dir;
    const std::string raw = dir.File("taken.raw");
    const std::string pcm = "file:'" + raw + "',raw";  // ALSA's file plugin over its null PCM

    Block first(kSize), second(kSize);
    uint32_t written = 0;              // loop thread only
    std::vector<intptr_t> writeOrder;  // loop thread only
    OutputDevice* device = nullptr;
    // Does nothing once kBlocks patterns are out, so the done count settles at 6. Assigning bytes
    // replaces the vector's storage, hence header.data is set again before Write. The header's
    // address is recorded because a done notice carries it in lParam.
    auto fill = [&](Block& block) {
        if (written == kBlocks) return;
        block.bytes = Pattern(written++, kSize);
        block.header.data = block.bytes.data();
        ASSERT_TRUE(device->Write(block.header));
        writeOrder.push_back(reinterpret_cast<intptr_t>(&block.header));
    };
    AudioLoop loop([&](const Notice& n) {
        if (n.message != kMmWomDone) return;
        // Looks at both blocks, since the other one may also be back by the time this notice is
        // handled.
        for (Block* block : {&first, &second}) {
            if (!block->InQueue()) fill(*block);
        }
    });
    std::string error;
    auto opened = OpenAlsa(pcm, loop.Window(), error);
    ASSERT_NE(opened, nullptr) << error;
    EXPECT_EQ(opened->Name(), "alsa:" + pcm);
    // Must precede loop.Run, because fill goes through this pointer. The open notice may arrive
    // earlier, but the handler ignores it.
    device = opened.get();
    loop.Run([&] {
        for (Block* block : {&first, &second}) {
            device->Prepare(block->header);
            fill(*block);
        }
    });
    auto notices = loop.WaitFor([&](const std::vector<Notice>& all) {
        return AudioLoop::Count(all, kMmWomDone) == kBlocks;
    });
    // The join comes first: after it no handler can write to the device being closed, and
    // writeOrder can be read here without a lock.
    loop.Stop();
    opened->Reset();
    opened->Close();

    Bytes expected;
    // A pattern depends on the block number and size alone, so the file can be rebuilt here: 6
    // blocks of 4096 bytes, 24576 in all. A lost, repeated or swapped block would show.
    for (uint32_t n = 0; n < kBlocks; ++n) {
        Bytes one = Pattern(n, kSize);
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(testsupport::ReadFile(raw), expected);
    std::vector<intptr_t> order;
    for (const Notice& n : notices) {
        if (n.message == kMmWomDone) order.push_back(n.lParam);
    }
    EXPECT_EQ(order, writeOrder);
}

TEST(AlsaDevice, KeepsReturningBlocksWhenThePcmFailsForGood) {
    // The file plugin over a full device fails every write with an I/O error.
    constexpr uint32_t kBlocks = 5;
    constexpr size_t kSize = 441 * 4;
    Block first(kSize), second(kSize);
    uint32_t written = 0;  // loop thread only
    OutputDevice* device = nullptr;
    AudioLoop loop([&](const Notice& n) {
        if (n.message != kMmWomDone) return;
        for (Block* block : {&first, &second}) {
            // Counts accepted writes only, as a refused one brings no notice. Two come from
            // loop.Run and three from here, which makes the five awaited below.
            if (!block->InQueue() && written < kBlocks && device->Write(block->header)) ++written;
        }
    });
    std::string error;
    auto opened = OpenAlsa("file:'/dev/full',raw", loop.Window(), error);
    ASSERT_NE(opened, nullptr) << error;
    device = opened.get();
    loop.Run([&] {
        for (Block* block : {&first, &second}) {
            device->Prepare(block->header);
            if (device->Write(block->header)) ++written;
        }
    });
    loop.WaitFor([&](const std::vector<Notice>& all) {
        return AudioLoop::Count(all, kMmWomDone) == kBlocks;
    });
    loop.Stop();
    opened->Close();
    EXPECT_TRUE(first.Done() && second.Done());
}

TEST(AlsaDevice, AnUnknownPcmFailsToOpenWithAMessage) {
    std::string error;
    EXPECT_EQ(OpenAlsa("velmora_no_such_pcm", 0, error), nullptr);
    const std::string prefix = "Cannot open ALSA device 'velmora_no_such_pcm': ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The size check then asks for some reason after it without fixing ALSA's wording.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size());
}

// The host's own ALSA error handler stays in place through our opens and
// failures: only the device thread's calls are silenced.
int hostMessages = 0;
void HostHandler(const char*, int, const char*, int, const char*, ...) { ++hostMessages; }

TEST(AlsaDevice, LeavesTheHostsErrorHandlerAlone) {
    ASSERT_EQ(snd_lib_error_set_handler(HostHandler), 0);
    std::string error;
    EXPECT_EQ(OpenAlsa("velmora_no_such_pcm", 0, error), nullptr);
    AudioLoop loop;
    auto device = OpenAlsa("null", loop.Window(), error);
    ASSERT_NE(device, nullptr) << error;
    device->Close();
    // snd_lib_error is ALSA's global handler pointer, shared by the whole process; a failed open
    // and a full open and close must both leave it as set above.
    EXPECT_EQ(snd_lib_error, &HostHandler);
    // The host's own calls still reach it.
    snd_pcm_t* pcm = nullptr;
    // Cleared here so that the count belongs to the direct call below alone.
    hostMessages = 0;
    EXPECT_LT(snd_pcm_open(&pcm, "velmora_no_such_pcm", SND_PCM_STREAM_PLAYBACK, 0), 0);
    EXPECT_GT(hostMessages, 0);
    // Null puts ALSA's default handler back for the tests that run later in this process.
    snd_lib_error_set_handler(nullptr);
}

TEST(AlsaDevice, DefaultFallsBackToTheNullDeviceWithoutASoundCard) {
    std::string error;
    // The probe's device is destroyed at the end of this statement, so it does not hold the PCM
    // when the default is opened again below.
    const bool haveDefault = OpenAlsa("default", 0, error) != nullptr;
    AudioLoop loop;
    DeviceSpec spec;
    ASSERT_TRUE(ParseDeviceSpec(nullptr, spec, error));
    auto device = OpenOutputDevice(spec, Format(44100, 2, 16), loop.Window(), nullptr, error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->Name(), haveDefault ? "alsa:default" : "null");
    // Either way the blocks come back.
    Block block(441 * 4);
    device->Prepare(block.header);
    ASSERT_TRUE(device->Write(block.header));
    loop.WaitFor(
        [](const std::vector<Notice>& all) { return AudioLoop::Count(all, kMmWomDone) == 1; });
    EXPECT_TRUE(block.Done());
    device->Close();
}

}  // namespace
