// Gapless chains through the interface, on the offline device: a chain of a
// WAVE file, an Ogg file and a sample must render as the concatenation of the
// three, each as it renders alone, with no frame missing or repeated, wherever
// in a block each one ends; stopping a sound of the chain moves the chain on.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/offline_host.h"

namespace {

using namespace offlinehost;

constexpr int32_t kBlocks = 16;  // blocks each render plays

class Chain : public OfflineHost {
protected:
    void Start(int32_t quality) { OfflineHost::Start(1, quality); }
    std::vector<int16_t> Render() {
        EXPECT_EQ(VLW_RenderBlocks(engine, kBlocks), kBlocks);
        return Finish();
    }
    // A WAVE file of frames distinct samples, starting at a value of its own.
    std::string Wave(const std::string& name, size_t frames, int first) {
        std::vector<int16_t> s(frames);
        for (size_t i = 0; i < frames; ++i)
            s[i] = static_cast<int16_t>((first + int(i) * 3) % 9000 + 500);
        return OfflineHost::Wave(name, kRate, 1, s);
    }
    std::string Ogg(size_t frames) {
        const std::string path = dir.File("b.ogg");
        testsupport::WriteOgg(path, kRate, 1, testsupport::Sine(kRate, 1, uint32_t(frames), 523.0));
        return path;
    }
    int32_t Queue(int32_t after, const std::string& path) {
        return VLW_QueueSound(engine, after, static_cast<uint32_t>(path.size()), path.c_str());
    }
    // The frames a sound renders alone from its first block, `frames` long.
    std::vector<int16_t> Alone(int32_t quality, const std::string& path, bool asSample,
                               size_t frames) {
        Start(quality);
        const int32_t id =
            asSample ? VLW_PlaySample(engine, VLW_LoadSample(engine, path.c_str())) : Play(path);
        EXPECT_GT(id, 0) << VLW_GetLastError();
        const std::vector<int16_t> all = Render();
        // Nothing may sound past its length.
        for (size_t i = kFirstPass + frames; i < all.size(); ++i) EXPECT_EQ(all[i], 0) << i;
        return std::vector<int16_t>(all.begin() + kFirstPass, all.begin() + kFirstPass + frames);
    }
};

TEST_F(Chain, AWaveAnOggAndASamplePlayAsTheirConcatenation) {
    struct Case {
        const char* what;
        int32_t quality;
        size_t wave, ogg, sample;  // frames of each
    };
    const Case cases[] = {
        {"the first ends inside a block", VLW_QUALITY_EXACT, 3000, 5000, 1234},
        {"the first ends on a block's end", VLW_QUALITY_EXACT, 2 * kBlock, 3000, 800},
        {"all three inside one block", VLW_QUALITY_EXACT, 100, 700, 300},
        {"high mode, inside a block", VLW_QUALITY_HIGH, 3000, 5000, 1234},
        {"high mode, all three inside one block", VLW_QUALITY_HIGH, 100, 700, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string a = Wave("a.wav", c.wave, 1);
        const std::string b = Ogg(c.ogg);
        const std::string s = Wave("c.wav", c.sample, 4000);
        std::vector<int16_t> expected(kFirstPass, 0);
        for (const auto& piece :
             {Alone(c.quality, a, false, c.wave), Alone(c.quality, b, false, c.ogg),
              Alone(c.quality, s, true, c.sample)}) {
            expected.insert(expected.end(), piece.begin(), piece.end());
        }

        Start(c.quality);
        const int32_t sample = VLW_LoadSample(engine, s.c_str());
        ASSERT_GT(sample, 0) << VLW_GetLastError();
        const int32_t first = Play(a);
        ASSERT_GT(first, 0);
        const int32_t second = Queue(first, b);
        ASSERT_GT(second, 0) << VLW_GetLastError();
        // Queued after the first, it goes to the end of the chain.
        const int32_t third = VLW_QueueSample(engine, first, sample);
        ASSERT_GT(third, 0) << VLW_GetLastError();
        EXPECT_EQ(VLW_GetSoundState(engine, third), VLW_SOUND_PLAYING);
        std::vector<int16_t> got = Render();
        expected.resize(got.size(), 0);
        EXPECT_EQ(got, expected);
        TearDown();
    }
}

TEST_F(Chain, AStoppedSoundHandsOverOnItsLastFrame) {
    for (const int32_t quality : {VLW_QUALITY_EXACT, VLW_QUALITY_HIGH}) {
        SCOPED_TRACE(quality);
        const std::string a = Wave("a.wav", 20000, 1);
        const std::string b = Wave("b.wav", 3000, 4000);
        const std::vector<int16_t> first = Alone(quality, a, false, 20000);
        const std::vector<int16_t> second = Alone(quality, b, false, 3000);
        // The first stops inside its third block; the second follows at once.
        const size_t stop = kFirstPass + 2 * kBlock + 777;
        std::vector<int16_t> expected(first.begin(), first.begin() + (stop - kFirstPass));
        expected.insert(expected.begin(), kFirstPass, 0);
        expected.insert(expected.end(), second.begin(), second.end());

        Start(quality);
        const int32_t id = Play(a);
        ASSERT_GT(Queue(id, b), 0);
        ASSERT_EQ(VLW_StopSoundAt(engine, id, int64_t(stop)), 0);
        std::vector<int16_t> got = Render();
        expected.resize(got.size(), 0);
        EXPECT_EQ(got, expected);
        TearDown();
    }
}

TEST_F(Chain, AQueuedSoundStoppedBeforeItsTurnLeavesTheChain) {
    const std::string a = Wave("a.wav", 3000, 1);
    const std::string b = Wave("b.wav", 3000, 2000);
    const std::string c = Wave("c.wav", 1000, 4000);
    std::vector<int16_t> expected(kFirstPass, 0);
    for (const auto& piece :
         {Alone(VLW_QUALITY_EXACT, a, false, 3000), Alone(VLW_QUALITY_EXACT, c, false, 1000)}) {
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    Start(VLW_QUALITY_EXACT);
    const int32_t first = Play(a);
    const int32_t second = Queue(first, b);
    const int32_t third = Queue(second, c);
    ASSERT_GT(third, 0);
    ASSERT_EQ(VLW_StopSound(engine, second), 0);
    EXPECT_EQ(VLW_RenderBlocks(engine, 1), 1);
    VLW_Event event{};
    ASSERT_EQ(VLW_PollEvent(engine, &event), 1);
    EXPECT_EQ(event.type, VLW_EVENT_SOUND_ENDED);
    EXPECT_EQ(event.soundId, second);
    EXPECT_EQ(event.detail, VLW_END_STOPPED);
    std::vector<int16_t> got = Render();
    expected.resize(got.size(), 0);
    EXPECT_EQ(got, expected);
}

TEST_F(Chain, BadQueuesAreRefused) {
    Start(VLW_QUALITY_EXACT);
    const std::string a = Wave("a.wav", 3000, 1);
    const int32_t id = Play(a);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Queue(id + 1000, a), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
    EXPECT_EQ(VLW_QueueSample(engine, id + 1000, 1), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
    EXPECT_EQ(VLW_QueueSample(engine, id, 77), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid Sample-Id");
    EXPECT_EQ(Queue(id, dir.File("missing.wav")), -1);
    EXPECT_NE(std::string(VLW_GetLastError()), "");
    EXPECT_EQ(Queue(id, dir.File("x.aiff")), 0);
    EXPECT_NE(std::string(VLW_GetLastError()), "");
    EXPECT_EQ(VLW_QueueSound(nullptr, id, 5, "a.wav"), -1);
    // The refusals left the chain empty: the sound ends alone.
    ASSERT_EQ(VLW_RenderBlocks(engine, 4), 4);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    EXPECT_EQ(Queue(id, a), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
}

}  // namespace
