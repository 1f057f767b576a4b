// Starts and stops at an exact output frame, through the interface on the
// offline device: the file's sample n is the engine's clock frame n, so a
// sound's first and last audible samples must sit on the frames asked for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kBlock = kRate * 50 / 1000;  // frames in one 50 ms block
constexpr int64_t kFirstPass = 2 * kBlock;     // the two start-up blocks are already mixed
constexpr int64_t kNever = -1;

struct Case {
    const char* what;
    int32_t quality;
    uint32_t sourceRate;
    int64_t start, stop;            // frames asked for (kNever: no stop)
    int64_t firstHeard, lastHeard;  // expected in the output
};

TEST(ExactTiming, StartsAndStopsLandOnTheirFrame) {
    const Case cases[] = {
        {"inside a block", VLW_QUALITY_EXACT, kRate, kFirstPass + 1000, kNever, kFirstPass + 1000,
         kFirstPass + 1000 + 2999},
        {"on a block's first frame", VLW_QUALITY_EXACT, kRate, kFirstPass + kBlock, kNever,
         kFirstPass + kBlock, kFirstPass + kBlock + 2999},
        {"stop in the next block", VLW_QUALITY_EXACT, kRate, kFirstPass + kBlock - 1,
         kFirstPass + kBlock + 10, kFirstPass + kBlock - 1, kFirstPass + kBlock + 9},
        {"a frame already mixed", VLW_QUALITY_EXACT, kRate, 100, kNever, kFirstPass,
         kFirstPass + 2999},
        {"converted", VLW_QUALITY_EXACT, kRate / 2, kFirstPass + 1001, kNever, kFirstPass + 1001,
         kFirstPass + 1001 + 2999},
        {"high mode", VLW_QUALITY_HIGH, kRate, kFirstPass + 1000, kFirstPass + 1500,
         kFirstPass + 1000, kFirstPass + 1499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string out = dir.File("out.wav");
        setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
        VLW_Engine* engine = VLW_Initialize(kRate, 1, 16, 50);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetQuality(engine, c.quality), 0);
        // Every sample audible: 3000 frames at the output's rate.
        const std::string path = dir.File("tone.wav");
        const uint32_t frames = 3000 * c.sourceRate / kRate;
        testsupport::WriteFile(
            path, testsupport::MakeWav(c.sourceRate, 1, 16,
                                       testsupport::Pcm16(std::vector<int16_t>(frames, 8000))));
        const int32_t id =
            VLW_PlaySoundAt(engine, static_cast<uint32_t>(path.size()), path.c_str(), c.start);
        ASSERT_GT(id, 0) << VLW_GetLastError();
        if (c.stop != kNever) ASSERT_EQ(VLW_StopSoundAt(engine, id, c.stop), 0);
        ASSERT_EQ(VLW_RenderBlocks(engine, 8), 8);
        VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");

        const std::vector<int16_t> samples = testsupport::Samples16(testsupport::ReadWav(out).data);
        int64_t first = -1, last = -1;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] == 0) continue;
            if (first < 0) first = int64_t(i);
            last = int64_t(i);
        }
        EXPECT_EQ(first, c.firstHeard);
        EXPECT_EQ(last, c.lastHeard);
    }
}

TEST(ExactTiming, AStopForANoSoundIdFails) {
    testsupport::TempDir dir;
    setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
    VLW_Engine* engine = VLW_Initialize(kRate, 1, 16, 50);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(VLW_StopSoundAt(engine, 12345, 0), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
    EXPECT_EQ(VLW_PlaySoundAt(engine, 5, "x.mp3", 0), 0);
    VLW_Finish(engine);
    unsetenv("VELMORA_DEVICE");
}

}  // namespace
