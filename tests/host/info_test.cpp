// What a host learns about the engine and its sounds through the interface:
// the block size and queue depth, late blocks, and each sound's own format.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// Runs a real engine on the offline device, which moves on only when VLW_RenderBlocks is called,
// so each query can be checked at an exact block. A test calls Start, plays sounds it has
// generated, renders, and then compares what the getters or the finished file give. One engine may
// run at a time, so a test that needs another calls VLW_Finish first. It then sets the shared
// engine pointer to null, because TearDown finishes whatever handle is still there.
class InfoHost : public ::testing::Test {
protected:
    // A positive block is a length in milliseconds and a negative one a size in bytes: 50 at 44100
    // Hz, 16-bit stereo gives 8820 bytes, while -4096 gives 4096.
    void Start(uint32_t rate, uint8_t channels, uint8_t bits, int32_t block) {
        // The variable has to be set before VLW_Initialize, which picks its device from it; the
        // final 1 replaces a value left in the environment.
        setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
        engine = VLW_Initialize(rate, channels, bits, block);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    }
    void TearDown() override {
        // Also reached when an ASSERT ends a test early; the pointer is null if the start failed
        // or the test finished the engine itself.
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
    }
    int32_t Play(const std::string& path) {
        const int32_t id = VLW_PlaySound_cs(engine, path.c_str());
        // EXPECT rather than ASSERT, since a method that returns a value cannot use ASSERT; after
        // a failure the caller still gets the bad id.
        EXPECT_GT(id, 0) << path << ": " << VLW_GetLastError();
        return id;
    }

    TempDir dir;
    VLW_Engine* engine = nullptr;
};

TEST_F(InfoHost, BlockSizeQueueDepthAndLateBlocks) {
    struct Case {
        uint32_t rate;
        uint8_t channels, bits;
        int32_t block;
        int32_t bytes;
    };
    // In the last case a frame takes 4 bytes, so 1001 bytes hold 250 whole frames, which is 1000
    // bytes.
    const Case cases[] = {
        {44100, 2, 16, 50, 8820},
        {44100, 2, 16, -4096, 4096},
        {11025, 1, 8, 10, 110},  // 110.25 bytes, rounded down to whole frames
        {8000, 2, 16, -1001, 1000},
    };
    for (const Case& c : cases) {
        Start(c.rate, c.channels, c.bits, c.block);
        EXPECT_EQ(VLW_GetBlockBytes(engine), c.bytes) << c.block;
        EXPECT_EQ(VLW_GetQueuedBlocks(engine), 2);
        EXPECT_EQ(VLW_GetLateBlocks(engine), 0);  // the offline device is never late
        VLW_Finish(engine);
        engine = nullptr;
    }
    // A refused handle gives -1, which stays distinct from the valid count of 0 late blocks.
    EXPECT_EQ(VLW_GetBlockBytes(nullptr), -1);
    EXPECT_STRNE(VLW_GetLastError(), "");
    EXPECT_EQ(VLW_GetQueuedBlocks(nullptr), -1);
    EXPECT_EQ(VLW_GetLateBlocks(nullptr), -1);
}

// The output starts with the queued blocks' silence, then the sound.
TEST_F(InfoHost, OutputStartsWithTheQueuedSilence) {
    Start(8000, 1, 16, 50);
    const std::string wav = dir.File("a.wav");
    // At 8000 Hz, 16-bit mono a block is 800 bytes, so this sound fills exactly two. Both bytes of
    // each sample are 0x11, which lets the output be compared byte by byte.
    testsupport::WriteFile(wav, testsupport::MakeWav(8000, 1, 16, Bytes(1600, 0x11)));
    Play(wav);
    ASSERT_EQ(VLW_RenderBlocks(engine, 4), 4);
    // Both sizes are asked for before VLW_Finish, because a finished handle is refused.
    const int32_t block = VLW_GetBlockBytes(engine);
    const int32_t silent = block * VLW_GetQueuedBlocks(engine);
    VLW_Finish(engine);
    engine = nullptr;
    const testsupport::WavFile out = testsupport::ReadWav(dir.File("out.wav"));
    ASSERT_EQ(out.data.size(), 4u * static_cast<size_t>(block));
    // With 800-byte blocks and two queued, bytes 0 to 1599 are silence and 1600 to 3199 are the
    // sound.
    for (size_t i = 0; i < out.data.size(); ++i) {
        ASSERT_EQ(out.data[i], i < static_cast<size_t>(silent) ? 0 : 0x11) << "byte " << i;
    }
}

TEST_F(InfoHost, SoundInfoGivesTheFilesOwnFormat) {
    Start(44100, 2, 16, 50);
    const std::string mono16 = dir.File("mono16.wav");
    const std::string stereo8 = dir.File("stereo8.wav");
    const std::string ogg = dir.File("b.ogg");
    // 1.5 s at 8000 Hz; 11025 frames plus a stray byte that makes no frame.
    testsupport::WriteFile(mono16, testsupport::MakeWav(8000, 1, 16, Bytes(24000, 0)));
    testsupport::WriteFile(stereo8, testsupport::MakeWav(11025, 2, 8, Bytes(22051, 128)));
    testsupport::WriteOgg(ogg, 16000, 2, testsupport::Sine(16000, 2, 4800, 440));
    struct Case {
        std::string path;
        VLW_SoundInfo info;
    };
    // Durations count whole frames: 22051 bytes of 8-bit stereo make 11025 frames, 1000 ms at
    // 11025 Hz, and 4800 Ogg frames at 16000 Hz last 300 ms.
    const Case cases[] = {
        {mono16, {8000, 1, 16, 1500}},
        {stereo8, {11025, 2, 8, 1000}},
        {ogg, {16000, 2, 16, 300}},  // decoded to the output's width
    };
    for (const Case& c : cases) {
        const int32_t id = Play(c.path);
        VLW_SoundInfo info{};
        ASSERT_EQ(VLW_GetSoundInfo(engine, id, &info), 0) << VLW_GetLastError();
        EXPECT_STREQ(VLW_GetLastError(), "");
        EXPECT_EQ(info.sampleRate, c.info.sampleRate) << c.path;
        EXPECT_EQ(info.channels, c.info.channels) << c.path;
        EXPECT_EQ(info.bitsPerSample, c.info.bitsPerSample) << c.path;
        EXPECT_EQ(info.durationMs, c.info.durationMs) << c.path;
        ASSERT_EQ(VLW_PauseSound(engine, id), 0);
        // No block is rendered in this loop, so the pause has to show in the state at once.
        EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PAUSED);
        EXPECT_EQ(VLW_StopSound(engine, id), 0);
    }
}

TEST_F(InfoHost, SoundInfoRefusesWhatNamesNoSound) {
    Start(8000, 1, 16, 50);
    const std::string wav = dir.File("a.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(8000, 1, 16, Bytes(800, 1)));
    const int32_t id = Play(wav);
    // Distinct nonzero values, so that a refused call writing to the struct would show in the
    // comparisons at the end.
    VLW_SoundInfo info{1, 2, 3, 4};
    const VLW_SoundInfo untouched = info;
    for (int32_t bad : {0, 1, 2, id + 1000, -1}) {  // 1 and 2 are the free readers
        EXPECT_EQ(VLW_GetSoundInfo(engine, bad, &info), -1) << bad;
        EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
    }
    EXPECT_EQ(VLW_GetSoundInfo(engine, id, nullptr), -1);
    EXPECT_STRNE(VLW_GetLastError(), "");
    EXPECT_EQ(VLW_GetSoundInfo(nullptr, id, &info), -1);
    // Once the sound has ended its id names nothing.
    ASSERT_EQ(VLW_RenderBlocks(engine, 3), 3);
    // The 800-byte sound fills one block, so the first of the three passes already used it up.
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    EXPECT_EQ(VLW_GetSoundInfo(engine, id, &info), -1);
    EXPECT_EQ(info.sampleRate, untouched.sampleRate);
    EXPECT_EQ(info.durationMs, untouched.durationMs);
}

// Where the last sound ends inside its last block, in the output's bytes.
TEST_F(InfoHost, MixedSoundBytesMarkWhereTheLastSoundEnds) {
    Start(8000, 1, 16, 50);                        // 800-byte blocks
    EXPECT_EQ(VLW_GetMixedSoundBytes(engine), 0);  // the start-up blocks hold no sound
    const std::string shortWav = dir.File("short.wav");
    const std::string longWav = dir.File("long.wav");
    const std::string slowWav = dir.File("slow.wav");
    testsupport::WriteFile(shortWav, testsupport::MakeWav(8000, 1, 16, Bytes(500, 1)));
    testsupport::WriteFile(longWav, testsupport::MakeWav(8000, 1, 16, Bytes(1200, 1)));
    // 4000 Hz stereo 8-bit: 300 frames become 600 output frames, 1200 bytes.
    testsupport::WriteFile(slowWav, testsupport::MakeWav(4000, 2, 8, Bytes(600, 130)));
    Play(shortWav);
    Play(longWav);
    // The furthest end counts, not the sum: the 1200-byte sound fills the first block past the
    // 500-byte one, leaves 400 bytes for the second and nothing for the third.
    const int32_t expected[] = {800, 400, 0};
    for (int32_t bytes : expected) {
        ASSERT_EQ(VLW_RenderBlocks(engine, 1), 1);
        // The value describes the block just mixed, not the one that reached the file, which at
        // the first render is still start-up silence.
        EXPECT_EQ(VLW_GetMixedSoundBytes(engine), bytes);
    }
    Play(slowWav);
    for (int32_t bytes : expected) {
        ASSERT_EQ(VLW_RenderBlocks(engine, 1), 1);
        EXPECT_EQ(VLW_GetMixedSoundBytes(engine), bytes) << "converted";
    }
    EXPECT_EQ(VLW_GetMixedSoundBytes(nullptr), -1);
}

TEST_F(InfoHost, ClippedSamplesCountTheSaturatedMix) {
    struct Case {
        uint16_t bits;
        Bytes block;  // one block of a loud sound, below full scale alone
    };
    // Two 16-bit samples of 20000 add up to 40000, above 32767. An 8-bit 250 lies 122 above the
    // midpoint of 128, and twice that passes the limit of 127.
    const Case cases[] = {
        {16, testsupport::Pcm16(std::vector<int16_t>(400, 20000))},
        {8, Bytes(400, 250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Start(8000, 1, static_cast<uint8_t>(c.bits), 50);
        const std::string loud = dir.File("loud.wav");
        testsupport::WriteFile(loud, testsupport::MakeWav(8000, 1, c.bits, c.block));
        Play(loud);
        // This render uses up the first sound, so only the two played next overlap.
        ASSERT_EQ(VLW_RenderBlocks(engine, 1), 1);
        EXPECT_EQ(VLW_GetClippedSamples(engine), 0);
        Play(loud);
        Play(loud);  // together they saturate in every sample of the block
        ASSERT_EQ(VLW_RenderBlocks(engine, 3), 3);
        // The count covers all blocks so far: the pair clips in the first of the three, and the
        // later ones do not reset it. Each output sample counts once, hence 400 and not 800.
        EXPECT_EQ(VLW_GetClippedSamples(engine), 400);
        VLW_Finish(engine);
        engine = nullptr;
    }
    EXPECT_EQ(VLW_GetClippedSamples(nullptr), -1);
}

// A loop from the end, forever, given by the interface's names.
TEST_F(InfoHost, LoopConstantsLoopFromTheEndForever) {
    Start(8000, 1, 16, 50);
    const std::string wav = dir.File("a.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(8000, 1, 16, Bytes(800, 1)));
    const int32_t id = Play(wav);
    ASSERT_EQ(VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER), 0);
    // The sound is one block long, so without the loop it would be gone after the first pass.
    ASSERT_EQ(VLW_RenderBlocks(engine, 50), 50);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PLAYING);
}

}  // namespace

namespace {

// The loaded library names the version the header and the build were made with.
TEST(Version, TheLibraryGivesTheHeadersVersion) {
    const uint32_t version = VLW_GetVersion();
    EXPECT_EQ(version, uint32_t{VLW_VERSION});
    // The version packs three numbers, the last two in one byte each: 0x010203 would read as
    // 1.2.3.
    const std::string text = std::to_string(version >> 16) + "." +
                             std::to_string((version >> 8) & 0xFF) + "." +
                             std::to_string(version & 0xFF);
    EXPECT_EQ(text, VELMORA_PROJECT_VERSION);
    // Finishing a null handle is refused, which sets an error without needing an engine.
    VLW_Finish(nullptr);
    ASSERT_STRNE(VLW_GetLastError(), "");
    VLW_GetVersion();
    EXPECT_STREQ(VLW_GetLastError(), "") << "clears the last error as every call does";
}

}  // namespace
