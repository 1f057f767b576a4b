/*
 * Checks how the device setting is parsed and how output devices treat blocks from opening to
 * closing. Open turns a setting into a device; blocks are prepared, written and later reported
 * back through notices to a window. Offline tests pull blocks with Render against a VirtualClock,
 * while paced ones wait on an AudioLoop whose handler lets Refiller write returned blocks again
 * with new patterns. EveryDevice applies the shared rules to the names in kBackends. Conditional
 * sections choose the system's device, parser cases and expected message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "audio_loop.h"
#include "support/fixtures.h"

namespace {

using namespace platformtest;
using testsupport::Bytes;
using testsupport::TempDir;

// Null means that parsing or opening failed, and error tells which. The offline device needs a
// clock; the tests of real-time devices can pass null.
std::unique_ptr<OutputDevice> Open(const std::string& value, const PcmFormat& format,
                                   WindowHandle window, VirtualClock* clock, std::string& error) {
    DeviceSpec spec;
    if (!ParseDeviceSpec(value.c_str(), spec, error)) return nullptr;
    return OpenOutputDevice(spec, format, window, clock, error);
}

// Each system's own device and the forms its message lists.
#ifdef _WIN32
constexpr const char* kSystemDevice = "waveout";
// Starts with the quote that closes the refused value. The whole message is compared for equality,
// so a new row or a changed order in the table must be repeated here.
constexpr const char* kExpected =
    "' (expected default, waveout, wasapi, null, wasapi:ID or offline:PATH)";
#else
// ALSA's null PCM discards what it is given, so this backend runs without a sound card.
constexpr const char* kSystemDevice = "alsa:null";
constexpr const char* kExpected =
    "' (expected default, pulse, null, pulse:SINK, alsa:NAME or offline:PATH)";
#endif

// The cases also fix the matching rules: the argument starts after the first colon, so
// "offline:a:b.wav" keeps its second one; an empty argument is refused; and "Null" and " null"
// fail because case and spaces count.
TEST(DeviceSpec, ParsesEveryFormOfTheSetting) {
    struct Case {
        const char* text;
        bool ok;
        const char* kind;  // the row that takes it
        const char* argument;
    } cases[] = {
        {nullptr, true, "default", ""},
        {"", true, "default", ""},
        {"default", true, "default", ""},
        {"null", true, "null", ""},
#ifdef _WIN32
        {"waveout", true, "waveout", ""},
        {"wasapi", true, "wasapi", ""},
        {"wasapi:{0.0.0.00000000}.{5e1d}", true, "wasapi:", "{0.0.0.00000000}.{5e1d}"},
        {"wasapi:", false, "default", ""},
        {"alsa:default", false, "default", ""},
#else
        {"alsa:default", true, "alsa:", "default"},
        {"alsa:plughw:1,0", true, "alsa:", "plughw:1,0"},
        {"waveout", false, "default", ""},
        {"pulse", true, "pulse", ""},
        {"pulse:alsa_output.usb-1", true, "pulse:", "alsa_output.usb-1"},
        {"pulse:", false, "default", ""},
#endif
        {"offline:/tmp/out.wav", true, "offline:", "/tmp/out.wav"},
        {"offline:a:b.wav", true, "offline:", "a:b.wav"},
        {"alsa:", false, "default", ""},
        {"offline:", false, "default", ""},
        {"Null", false, "default", ""},
        {" null", false, "default", ""},
        {"alsa", false, "default", ""},
#ifdef _WIN32
        {"pulse:x", false, "default", ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        DeviceSpec spec;
        // A preset value shows two things: a refused setting leaves the spec as it was, and an
        // accepted one without an argument clears it.
        spec.argument = "untouched";
        std::string error;
        ASSERT_EQ(ParseDeviceSpec(c.text, spec, error), c.ok);
        if (c.ok) {
            EXPECT_STREQ(spec.row.name, c.kind);
            EXPECT_EQ(spec.argument, c.argument);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(spec.argument, "untouched");
            // The text cannot be null here, as the unset case is an accepted one.
            EXPECT_EQ(error, std::string("Unknown VELMORA_DEVICE value '") + c.text + kExpected);
        }
    }
}

// The header and the README name every form the table takes on this build.
TEST(DeviceSpec, TheHeaderAndReadmeListEveryForm) {
    const Bytes header = testsupport::ReadFile(VELMORA_SOURCE_DIR "/include/velmora.h");
    const Bytes readme = testsupport::ReadFile(VELMORA_SOURCE_DIR "/README.md");
    const std::string headerText(header.begin(), header.end());
    const std::string readmeText(readme.begin(), readme.end());
    const std::string forms = DeviceForms();
    const std::regex separator(", | or ");
    int named = 0;
    // The index -1 picks the text between separators, so "default, null or offline:PATH" would
    // give three forms.
    for (auto it = std::sregex_token_iterator(forms.begin(), forms.end(), separator, -1);
         it != std::sregex_token_iterator(); ++it, ++named) {
        const std::string form = *it;
        // The quotes are part of the search: without the closing one, "pulse:SINK" in the text
        // would also satisfy the form "pulse".
        EXPECT_NE(headerText.find('"' + form + '"'), std::string::npos) << form;
        EXPECT_NE(readmeText.find('`' + form + '`'), std::string::npos) << form;
    }
    // default, null, offline and the system's own device at least.
    EXPECT_GE(named, 4) << forms;
}

TEST(OutputDevice, RefusesFormatsItCannotPlay) {
    PcmFormat badTag = Format(44100, 2, 16);
    badTag.formatTag = 3;
    // Two channels of 16 bits need 4 bytes a frame, so an alignment of 2 contradicts the other
    // fields.
    PcmFormat badAlign = Format(44100, 2, 16);
    badAlign.blockAlign = 2;
    const PcmFormat formats[] = {Format(44100, 0, 16), Format(0, 2, 16), Format(44100, 2, 12),
                                 badTag, badAlign};
    for (const PcmFormat& format : formats) {
        std::string error;
        // The null device needs no hardware or file, so a refusal here comes from the format.
        EXPECT_EQ(Open("null", format, 0, nullptr, error), nullptr);
        EXPECT_EQ(error.rfind("Unsupported output format: ", 0), 0u) << error;
    }
}

// The engine's refill: every block the device returned is filled anew and written.
struct Refiller {
    // Must be set before the first Fill, which writes through it.
    OutputDevice* device = nullptr;
    std::vector<Block*> blocks;
    uint32_t nextPattern = 0;
    // Once this many patterns are used, returned blocks stay idle; tests that wait for an exact
    // number of done notices rely on it.
    uint32_t limit = 0xFFFFFFFFu;  // patterns to write in all
    std::vector<uint64_t> clockAtNotice;
    VirtualClock* clock = nullptr;
    std::vector<intptr_t> writeOrder;

    // The new pattern has the old size but lives in new storage, so header.data has to follow it
    // before Write. Only an accepted write enters writeOrder, which keeps that list comparable
    // with the done notices.
    void Fill(Block& block) {
        if (nextPattern >= limit) return;
        block.bytes = Pattern(nextPattern++, block.bytes.size());
        block.header.data = block.bytes.data();
        if (device->Write(block.header))
            writeOrder.push_back(reinterpret_cast<intptr_t>(&block.header));
    }
    void OnNotice(const Notice& notice) {
        if (notice.message != kMmWomDone) return;
        // Read before the refill, so the entry is the time at which the block's notice arrived.
        if (clock != nullptr) clockAtNotice.push_back(clock->Now());
        // The scan covers the blocks in their fixed order instead of using the notice's lParam, so
        // one notice may refill several, and a later notice may find nothing left to do.
        for (Block* block : blocks) {
            if (!block->InQueue()) Fill(*block);
        }
    }
    // Joins patterns 0 to count - 1, the byte stream a device should have taken if it played that
    // many blocks in order.
    Bytes Expected(uint32_t count, size_t size) const {
        Bytes all;
        for (uint32_t n = 0; n < count; ++n) {
            Bytes one = Pattern(n, size);
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }
};

TEST(OfflineDevice, RenderWritesTheQueuedBlocksAndHandsEachNoticeOverBeforeTheNext) {
    struct Case {
        uint32_t rate;
        uint16_t channels, bits;
        uint32_t frames;
    } cases[] = {{44100, 2, 16, 1024}, {22050, 1, 8, 1000}, {48000, 6, 16, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        const std::string path = dir.File("out.wav");
        const PcmFormat format = Format(c.rate, c.channels, c.bits);
        // Frames times bytes per frame: 1024 * 4 = 4096, 1000 * 1 = 1000 and 256 * 12 = 3072 for
        // the three cases.
        const size_t size = size_t{c.frames} * format.blockAlign;
        VirtualClock clock;
        Block first(size), second(size);
        Refiller refill;
        refill.blocks = {&first, &second};
        refill.clock = &clock;
        // The handler refers to refill, the clock and the blocks, so they are declared before the
        // loop and are destroyed after its thread has been joined.
        AudioLoop loop([&](const Notice& n) { refill.OnNotice(n); });
        std::string error;
        auto device = Open("offline:" + path, format, loop.Window(), &clock, error);
        ASSERT_NE(device, nullptr) << error;
        EXPECT_EQ(device->Name(), "offline:" + path);
        refill.device = device.get();
        // Run returns after the work is done, so both blocks are queued before Render starts. It
        // also keeps Refiller on the loop thread.
        loop.Run([&] {
            for (Block* block : refill.blocks) {
                device->Prepare(block->header);
                refill.Fill(*block);
            }
        });

        // Plays first with pattern 0, second with 1, then first again with 2. Their notices put
        // patterns 2, 3 and 4 in the queue, so 3 and 4 are still waiting afterwards. Render
        // returns after the handlers have run, so the test thread can read refill here.
        ASSERT_EQ(device->Renderer()->Render(3), 3);
        // Each notice saw the clock moved by exactly the blocks played so far,
        // and the third block played is the one refilled in the first notice.
        ASSERT_EQ(refill.clockAtNotice.size(), 3u);
        for (uint64_t k = 1; k <= 3; ++k) {
            // The expected time is divided once from the total, not summed from rounded blocks.
            // For 1024 frames at 44100 Hz, one block ends at 23219954 ns and three at 69659863 ns,
            // while three rounded blocks would give 69659862.
            EXPECT_EQ(refill.clockAtNotice[k - 1], k * c.frames * 1000000000ull / c.rate) << k;
        }
        const Bytes wav =
            testsupport::MakeWav(c.rate, c.channels, c.bits, refill.Expected(3, size));
        EXPECT_EQ(testsupport::ReadFile(path), wav) << "valid after Render";

        // As the engine shuts down; the two blocks still queued are not written.
        loop.Stop();
        EXPECT_TRUE(first.InQueue() && second.InQueue());
        device->Reset();
        device->Close();
        EXPECT_TRUE(first.Done() && second.Done());
        EXPECT_FALSE(first.InQueue() || second.InQueue());
        // Reset and Close hand blocks back without playing them, so neither the file nor the clock
        // moves.
        EXPECT_EQ(testsupport::ReadFile(path), wav);
        EXPECT_EQ(clock.Now(), 3ull * c.frames * 1000000000ull / c.rate);
    }
}

TEST(OfflineDevice, RenderStopsWhenNothingIsQueued) {
    TempDir dir;
    VirtualClock clock;
    AudioLoop loop;
    std::string error;
    auto device = Open("offline:" + dir.File("short.wav"), Format(44100, 2, 16), loop.Window(),
                       &clock, error);
    ASSERT_NE(device, nullptr) << error;
    // An empty queue makes Render return at once with 0 instead of waiting for a block.
    EXPECT_EQ(device->Renderer()->Render(2), 0);
    Block block(4096);
    ASSERT_TRUE(device->Prepare(block.header));
    ASSERT_TRUE(device->Write(block.header));
    // This loop has no handler, so nothing refills the queue and the count ends at 1 of the 5
    // asked for.
    EXPECT_EQ(device->Renderer()->Render(5), 1);
    EXPECT_EQ(device->Renderer()->Render(1), 0);
    // 4096 bytes are 1024 frames of 4 bytes; the calls that played nothing added no time.
    EXPECT_EQ(clock.Now(), 1024ull * 1000000000ull / 44100);
    EXPECT_TRUE(block.Done());
    EXPECT_EQ(testsupport::ReadWav(dir.File("short.wav")).dataSize, 4096u);
}

TEST(OfflineDevice, OpeningFailsWithAMessage) {
    TempDir dir;
    VirtualClock clock;
    const std::string missing = dir.File("no/such/folder/out.wav");
    std::string error;
    EXPECT_EQ(Open("offline:" + missing, Format(44100, 2, 16), 0, &clock, error), nullptr);
#ifdef _WIN32
    // The system's own text follows; Wine and Windows word it differently.
    EXPECT_EQ(error.rfind("Cannot create offline output file '" + missing + "': ", 0), 0u) << error;
#else
    EXPECT_EQ(error,
              "Cannot create offline output file '" + missing + "': No such file or directory");
#endif
    // Cleared so that the message checked below must come from the next open, which has a usable
    // path but no clock.
    error.clear();
    EXPECT_EQ(Open("offline:" + dir.File("x.wav"), Format(44100, 2, 16), 0, nullptr, error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(OutputDevice, WriteTakesOnlyPreparedBlocksNotYetQueued) {
    TempDir dir;
    VirtualClock clock;
    std::string error;
    auto device = Open("offline:" + dir.File("w.wav"), Format(8000, 2, 16), 0, &clock, error);
    ASSERT_NE(device, nullptr) << error;
    // A frame is 4 bytes here, so the sizes stand for 16 frames, less than one frame, and nothing.
    Block block(64), tiny(3), empty(0);
    EXPECT_FALSE(device->Write(block.header)) << "not prepared";
    for (Block* b : {&block, &tiny, &empty}) EXPECT_TRUE(device->Prepare(b->header));
    // Prepare adds its own flag and keeps the loop flags the block was made with.
    EXPECT_EQ(block.header.flags.load(), kBlockBeginLoop | kBlockEndLoop | kBlockPrepared);
    EXPECT_FALSE(device->Write(tiny.header)) << "less than one frame";
    EXPECT_FALSE(device->Write(empty.header));
    EXPECT_TRUE(device->Write(block.header));
    EXPECT_TRUE(block.InQueue());
    EXPECT_FALSE(device->Write(block.header)) << "already queued";
    // The refused writes queued nothing, so one block is played although three are asked for.
    EXPECT_EQ(device->Renderer()->Render(3), 1);
    // Playing clears the queued flag and sets the done flag but keeps the prepared one, so the
    // block can be written again without another Prepare.
    EXPECT_EQ(block.header.flags.load(),
              kBlockBeginLoop | kBlockEndLoop | kBlockPrepared | kBlockDone);
    device->Close();
    // The block is prepared and out of the queue, so the closed state is the one reason left to
    // refuse it.
    EXPECT_FALSE(device->Write(block.header)) << "closed";
}

TEST(NullDevice, PlaysBlocksInOrderInRealTime) {
    constexpr uint32_t kFrames = 441;  // 10 ms at 44100 Hz
    constexpr uint32_t kBlocks = 8;
    const PcmFormat format = Format(44100, 2, 16);
    Block first(kFrames * 4), second(kFrames * 4);
    Refiller refill;
    refill.blocks = {&first, &second};
    refill.limit = kBlocks;
    AudioLoop loop([&](const Notice& n) { refill.OnNotice(n); });
    std::string error;
    auto device = Open("null", format, loop.Window(), nullptr, error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->Name(), "null");
    refill.device = device.get();
    // Taken before the first write, so the measured span includes the first block in full.
    const auto start = std::chrono::steady_clock::now();
    loop.Run([&] {
        for (Block* block : refill.blocks) {
            device->Prepare(block->header);
            refill.Fill(*block);
        }
    });
    auto notices = loop.WaitFor([&](const std::vector<Notice>& all) {
        return AudioLoop::Count(all, kMmWomDone) == kBlocks;
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Eight blocks of 10 ms cannot be over before 80 ms. There is no upper bound, because a busy
    // machine may run late.
    EXPECT_GE(elapsed, std::chrono::milliseconds(10 * kBlocks));

    loop.Stop();  // after the join, the loop's writes are visible here
    std::vector<intptr_t> order;
    for (const Notice& n : notices) {
        if (n.message == kMmWomDone) order.push_back(n.lParam);
    }
    EXPECT_EQ(order, refill.writeOrder);
    device->Reset();
    device->Close();
}

#ifdef _WIN32
// WASAPI takes every format the engine can make, the shared-mode engine
// converting what the endpoint does not mix in, and plays its blocks in order
// at their pace: 12 blocks of 20 ms take most of their 240 ms, whatever part
// of them the endpoint's buffer holds at once.
TEST(WasapiDevice, PlaysEveryFormatInOrderAtItsPace) {
    // Without the variable the test is skipped, not failed, so the suite still runs on machines
    // that lack the device.
    if (!std::getenv("VELMORA_TEST_PACED_DEVICE")) {
        GTEST_SKIP() << "needs the paced device that scripts/test-windows.sh starts";
    }
    const PcmFormat formats[] = {Format(8000, 1, 8),   Format(11025, 2, 8),  Format(22050, 1, 16),
                                 Format(44100, 2, 16), Format(96000, 2, 16), Format(48000, 6, 16),
                                 Format(44100, 2, 24), Format(48000, 2, 32)};
    constexpr uint32_t kBlocks = 12;
    for (const PcmFormat& format : formats) {
        SCOPED_TRACE(testing::Message() << format.samplesPerSec << " Hz, " << format.channels
                                        << " channels, " << format.bitsPerSample << " bits");
        // A fiftieth of a second in whole frames, rounded down before the multiplication so that a
        // block holds no partial frame: 11025 / 50 gives 220 frames, or 440 bytes in 8-bit stereo.
        const size_t bytes = size_t{format.samplesPerSec} / 50 * format.blockAlign;
        Block first(bytes), second(bytes);
        Refiller refill;
        refill.blocks = {&first, &second};
        refill.limit = kBlocks;
        AudioLoop loop([&](const Notice& n) { refill.OnNotice(n); });
        std::string error;
        auto device = Open("wasapi", format, loop.Window(), nullptr, error);
        ASSERT_NE(device, nullptr) << error;
        refill.device = device.get();
        const auto start = std::chrono::steady_clock::now();
        loop.Run([&] {
            for (Block* block : refill.blocks) {
                device->Prepare(block->header);
                refill.Fill(*block);
            }
        });
        auto notices = loop.WaitFor([&](const std::vector<Notice>& all) {
            return AudioLoop::Count(all, kMmWomDone) == kBlocks;
        });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Half of the 240 ms, which leaves room for blocks the endpoint's buffer takes in early.
        EXPECT_GE(elapsed, std::chrono::milliseconds(120));
        loop.Stop();  // after the join, the loop's writes are visible here
        std::vector<intptr_t> order;
        for (const Notice& n : notices) {
            if (n.message == kMmWomDone) order.push_back(n.lParam);
        }
        EXPECT_EQ(order, refill.writeOrder);
        device->Close();
    }
}
#endif

// What every backend does alike, run on each of them.
class EveryDevice : public ::testing::TestWithParam<std::string> {
protected:
    // The plain name "offline" gets a path in this test's own folder, since that device needs a
    // file. A function that returns a value cannot use ASSERT_NE, so callers check for null again
    // before they use the device.
    std::unique_ptr<OutputDevice> OpenHere(WindowHandle window) {
        std::string value = GetParam();
        if (value == "offline") value = "offline:" + dir.File("o.wav");
        std::string error;
        auto device = Open(value, Format(44100, 2, 16), window, &clock, error);
        EXPECT_NE(device, nullptr) << error;
        return device;
    }
    // Fixture members outlive the device held by the test body, which may still use the file and
    // the clock while it closes.
    TempDir dir;
    VirtualClock clock;
};

TEST_P(EveryDevice, ResetReturnsEveryQueuedBlock) {
    AudioLoop loop;
    auto device = OpenHere(loop.Window());
    ASSERT_NE(device, nullptr);
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < 3; ++i) {
        // 44100 frames of 4 bytes. The headers must stay in place while queued, so the vector
        // holds pointers and may grow without moving a block.
        blocks.push_back(std::make_unique<Block>(44100 * 4));  // a second each
        ASSERT_TRUE(device->Prepare(blocks.back()->header));
        ASSERT_TRUE(device->Write(blocks.back()->header));
    }
    // The flags are checked right after this call, so they must be final when it returns; the
    // notices may still be on their way and are waited for.
    device->Reset();
    for (auto& block : blocks) {
        EXPECT_TRUE(block->Done());
        EXPECT_FALSE(block->InQueue());
    }
    auto notices = loop.WaitFor(
        [](const std::vector<Notice>& all) { return AudioLoop::Count(all, kMmWomDone) == 3; });
    for (size_t i = 0; i < 3; ++i) {
        // Shifted by one because notice 0 is the open notice. The blocks come back in the order
        // they were written, whether they were played or cut short.
        EXPECT_EQ(notices[i + 1].lParam, reinterpret_cast<intptr_t>(&blocks[i]->header)) << i;
    }
    // Still usable after a reset.
    ASSERT_TRUE(device->Write(blocks[0]->header));
    device->Close();
}

TEST_P(EveryDevice, NoticesOpenFirstAndCloseLastAndCloseTwiceIsSafe) {
    AudioLoop loop;
    auto device = OpenHere(loop.Window());
    ASSERT_NE(device, nullptr);
    Block block(4096);
    device->Prepare(block.header);
    device->Write(block.header);
    // Closes without a Reset, so Close itself has to return a block that is still queued, and its
    // notice must come before the close notice.
    device->Close();
    device->Close();
    EXPECT_FALSE(device->Write(block.header));
    EXPECT_TRUE(block.Done());
    // The close notice is the last one expected, so once it is here the list can be checked for
    // its exact length: open, done, close. A second close notice or a lost block would break the
    // sequence.
    auto notices = loop.WaitFor(
        [](const std::vector<Notice>& all) { return AudioLoop::Count(all, kMmWomClose) == 1; });
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].message, kMmWomOpen);
    EXPECT_EQ(notices[1].message, kMmWomDone);
    EXPECT_EQ(notices[1].lParam, reinterpret_cast<intptr_t>(&block.header));
    EXPECT_EQ(notices[2].message, kMmWomClose);
    // The notices of one device carry the same nonzero value, by which a receiver can tell its
    // sender.
    for (const Notice& n : notices) EXPECT_EQ(n.wParam, notices[0].wParam);
    EXPECT_NE(notices[0].wParam, 0u);
    // Closing after a single block is an ordinary end and must not count as running dry.
    EXPECT_EQ(device->Underruns(), 0u);
}

// Each entry is a setting for Open, except "offline", which OpenHere completes with a path.
const std::vector<std::string> kBackends = {"null", "offline", kSystemDevice,
#ifdef _WIN32
                                            "wasapi"
#endif
};

INSTANTIATE_TEST_SUITE_P(Backends, EveryDevice, ::testing::ValuesIn(kBackends),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the colon in "alsa:null" has to go; the other entries
                             // already fit.
                             std::string name = info.param;
                             return name == "alsa:null" ? std::string("alsa_null") : name;
                         });

}  // namespace
