// Events through the interface, on the offline device: each arrives once, in
// order, with its reason and the engine's clock (a failed read's reason is
// tested at the mixer); a full queue reports what it lost; the host is told
// that events wait (a descriptor on Linux, a posted message on Windows).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

namespace {

using testsupport::TempDir;

constexpr uint32_t kRate = 44100;
constexpr int64_t kBlockFrames = kRate * 50 / 1000;  // 50 ms blocks

struct Seen {
    int32_t type, soundId, detail;
    bool operator==(const Seen& o) const {
        return type == o.type && soundId == o.soundId && detail == o.detail;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& e) {
    return out << "{" << e.type << ", " << e.soundId << ", " << e.detail << "}";
}

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
        engine = VLW_Initialize(kRate, 1, 16, 50);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
    }
    std::string Wav(const std::string& name, uint32_t frames) {
        const std::string path = dir.File(name);
        testsupport::WriteFile(path,
                               testsupport::MakeWav(kRate, 1, 16, testsupport::Ramp16(frames, 1)));
        return path;
    }
    int32_t Play(const std::string& path) {
        const int32_t id = VLW_PlaySound_cs(engine, path.c_str());
        EXPECT_GT(id, 0) << VLW_GetLastError();
        return id;
    }
    void Render(int32_t blocks) {
        ASSERT_EQ(VLW_RenderBlocks(engine, blocks), blocks) << VLW_GetLastError();
    }
    // Every waiting event, with their times.
    std::vector<Seen> Drain(std::vector<int64_t>* times = nullptr) {
        std::vector<Seen> seen;
        VLW_Event event;
        while (VLW_PollEvent(engine, &event) == 1) {
            seen.push_back({event.type, event.soundId, event.detail});
            if (times) times->push_back(event.time);
        }
        return seen;
    }

    TempDir dir;
    VLW_Engine* engine = nullptr;
};

TEST_F(Events, EachArrivesOnceInOrderWithItsReasonAndTime) {
    // Start: two blocks queued, so the first pass after it mixes from frame 2 blocks on.
    EXPECT_EQ(VLW_GetTime(engine), 2 * kBlockFrames);
    const int32_t looped = Play(Wav("loop.wav", 100));
    ASSERT_EQ(VLW_AddLoopInfo(engine, looped, VLW_LOOP_TO_END, 0, 2), 0);
    Render(3);
    const int32_t stopped = Play(Wav("long.wav", kRate));
    ASSERT_EQ(VLW_StopSound(engine, stopped), 0);
    Render(1);
    EXPECT_EQ(VLW_GetTime(engine), (2 + 3 + 1) * kBlockFrames);

    std::vector<int64_t> times;
    const std::vector<Seen> seen = Drain(&times);
    const std::vector<Seen> expected = {{VLW_EVENT_LOOP_JUMPED, looped, 1},
                                        {VLW_EVENT_LOOP_JUMPED, looped, 0},
                                        {VLW_EVENT_SOUND_ENDED, looped, VLW_END_FINISHED},
                                        {VLW_EVENT_SOUND_ENDED, stopped, VLW_END_STOPPED}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], int64_t(2 + i) * kBlockFrames) << i;
    VLW_Event event;
    EXPECT_EQ(VLW_PollEvent(engine, &event), 0);
    EXPECT_EQ(VLW_PollEvent(engine, nullptr), -1);
    EXPECT_EQ(VLW_PollEvent(nullptr, &event), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
}

TEST_F(Events, AFullQueueStandsOneOverflowForWhatItLost) {
    // More sounds than the queue holds, all ending in the same block.
    const std::string path = Wav("short.wav", 10);
    std::vector<int32_t> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(Play(path));
    Render(2);  // the second pass gives the overflow its room
    std::vector<Seen> seen = Drain();
    ASSERT_EQ(seen.size(), 256u);
    for (size_t i = 0; i < 255; ++i) EXPECT_EQ(seen[i].type, VLW_EVENT_SOUND_ENDED) << i;
    EXPECT_EQ(seen.back(), (Seen{VLW_EVENT_OVERFLOW, 0, 300 - 255}));
    // Room again: later events are kept.
    const int32_t next = Play(path);
    Render(1);
    EXPECT_EQ(Drain(), (std::vector<Seen>{{VLW_EVENT_SOUND_ENDED, next, VLW_END_FINISHED}}));
}

#ifndef _WIN32
bool Readable(int descriptor) {
    pollfd watched{descriptor, POLLIN, 0};
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN);
}

TEST_F(Events, TheDescriptorIsReadableExactlyWhileEventsWait) {
    const int descriptor = VLW_GetEventFd(engine);
    ASSERT_GE(descriptor, 0) << VLW_GetLastError();
    EXPECT_EQ(VLW_GetEventFd(engine), descriptor);
    EXPECT_FALSE(Readable(descriptor));
    const std::string path = Wav("short.wav", 10);
    Play(path);
    Play(path);
    Render(2);  // the notice follows the pass: the second render waits for the first's
    EXPECT_TRUE(Readable(descriptor));
    VLW_Event event;
    ASSERT_EQ(VLW_PollEvent(engine, &event), 1);
    EXPECT_TRUE(Readable(descriptor));
    ASSERT_EQ(VLW_PollEvent(engine, &event), 1);
    EXPECT_FALSE(Readable(descriptor));
    EXPECT_EQ(VLW_SetEventWindow(engine, nullptr, 0), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Event windows need Windows: use VLW_GetEventFd");
}
#else
TEST_F(Events, TheEventWindowGetsOneMessagePerEvent) {
    constexpr UINT kMessage = WM_APP + 7;
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(VLW_SetEventWindow(engine, window, kMessage), 0) << VLW_GetLastError();
    const std::string path = Wav("short.wav", 10);
    const int32_t first = Play(path);
    const int32_t second = Play(path);
    Render(2);
    std::vector<Seen> posted;
    MSG message;
    for (int waits = 0; posted.size() < 2 && waits < 500; ++waits) {
        while (PeekMessageW(&message, window, kMessage, kMessage, PM_REMOVE)) {
            posted.push_back(
                {static_cast<int32_t>(message.wParam), static_cast<int32_t>(message.lParam), 0});
        }
        if (posted.size() < 2) Sleep(10);
    }
    // Newest first within a pass, as sounds are mixed.
    EXPECT_EQ(posted, (std::vector<Seen>{{VLW_EVENT_SOUND_ENDED, second, 0},
                                         {VLW_EVENT_SOUND_ENDED, first, 0}}));
    EXPECT_EQ(Drain().size(), 2u);
    EXPECT_EQ(VLW_GetEventFd(engine), -1);
    ASSERT_EQ(VLW_SetEventWindow(engine, nullptr, 0), 0);
    DestroyWindow(window);
}
#endif

}  // namespace
