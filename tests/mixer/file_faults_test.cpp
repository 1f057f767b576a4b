// A file cut short, overwritten or removed while it plays: its sound plays
// what is readable and ends, and the other sounds go on.

#include "support/file_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mix_harness.h"

namespace {

using testsupport::Bytes;
using testsupport::MixHarness;
using testsupport::TempDir;

// 50 ms blocks at 44.1 kHz, 16-bit stereo; each victim holds one second.
constexpr uint32_t kBlockBytes = 8820;
constexpr int kFullPlay = 20;
constexpr int16_t kOther = 1000;

using Fault = testsupport::FileFault;

struct FaultCase {
    const char* what;
    bool ogg;
    Fault fault;
    bool playsToTheEnd;  // the data read before the fault covers the whole sound
};

// Noise, so the encoded file is large enough that the decoder has read only
// its first part when the fault comes.
std::vector<float> Noise(uint32_t frames) {
    const Bytes bytes = testsupport::Garbage(frames);
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i) out[i] = (bytes[i] - 128) / 400.0f;
    return out;
}

std::string WriteVictim(const TempDir& dir, bool ogg) {
    const std::string path = dir.File(ogg ? "victim.ogg" : "victim.wav");
    if (ogg) {
        testsupport::WriteOgg(path, 44100, 1, Noise(44100));
    } else {
        testsupport::WriteFile(path,
                               testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(44100, 2)));
    }
    return path;
}

const FaultCase kCases[] = {
    {"WAVE cut to half", false, Fault::Truncate, false},
    {"WAVE overwritten with garbage", false, Fault::Garbage, true},
    {"WAVE removed", false, Fault::Remove, true},
    {"Ogg cut to half", true, Fault::Truncate, false},
    {"Ogg overwritten with garbage", true, Fault::Garbage, false},
    {"Ogg removed", true, Fault::Remove, true},
};

// A steady sound that loops for ever beside the victim, and the victim, each
// pass counted from the first.
class FileFaultsTest : public ::testing::Test {
protected:
    void Start(const FaultCase& c) {
        h.reset();
        h = std::make_unique<MixHarness>(44100, 2, 16, kBlockBytes);
        passes = 0;
        const Bytes steady = testsupport::Pcm16(std::vector<int16_t>(44100u * 2u, kOther));
        const std::string otherPath = dir.File("other.wav");
        testsupport::WriteFile(otherPath, testsupport::MakeWav(44100, 2, 16, steady));
        other = h->Play(otherPath);
        h->Find(other)->AddLoopInfo({VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER});
        path = WriteVictim(dir, c.ogg);
        victim = h->Play(path);
        ASSERT_NE(h->Find(victim), nullptr);
        if (c.ogg) ASSERT_GT(std::filesystem::file_size(path), 10000u);
    }
    // One pass; true when the victim added nothing to it.
    bool PassIsVictimSilent() {
        const std::vector<int16_t> block = testsupport::Samples16(h->Pass());
        ++passes;
        return std::all_of(block.begin(), block.end(), [](int16_t s) { return s == kOther; });
    }
    void ExpectTheOtherGoesOn() {
        ASSERT_NE(h->Find(other), nullptr);
        EXPECT_TRUE(PassIsVictimSilent());
    }

    TempDir dir;
    std::unique_ptr<MixHarness> h;
    std::string path;
    int32_t other = 0;
    int32_t victim = 0;
    int passes = 0;
};

TEST_F(FileFaultsTest, SoundOfAFileHarmedWhilePlayingEndsAndTheOthersGoOn) {
    SkipOnWindows();
    for (const FaultCase& c : kCases) {
        SCOPED_TRACE(c.what);
        Start(c);
        while (passes < 4) PassIsVictimSilent();
        testsupport::ApplyFault(c.fault, path);
        while (h->Find(victim) && passes < 3 * kFullPlay) PassIsVictimSilent();
        EXPECT_EQ(h->Find(victim), nullptr);
        if (c.playsToTheEnd) {
            EXPECT_EQ(passes, kFullPlay);
        } else {
            EXPECT_LT(passes, kFullPlay);
        }
        ExpectTheOtherGoesOn();
    }
}

// With an endless loop, a file that can no longer be read or sought ends its
// sound instead of looping on silence; one still readable plays on.
TEST_F(FileFaultsTest, EndlessLoopOnAHarmedFileNeverLoopsOnSilence) {
    SkipOnWindows();
    for (const FaultCase& c : kCases) {
        SCOPED_TRACE(c.what);
        Start(c);
        h->Find(victim)->AddLoopInfo({VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER});
        while (passes < 4) PassIsVictimSilent();
        testsupport::ApplyFault(c.fault, path);
        int silentWhileAlive = 0;
        while (h->Find(victim) && passes < 5 * kFullPlay) silentWhileAlive += PassIsVictimSilent();
        EXPECT_LE(silentWhileAlive, 1);
        // The decoder cannot seek in an Ogg file cut short or overwritten.
        const bool cannotSeek = c.ogg && c.fault != Fault::Remove;
        EXPECT_EQ(h->Find(victim) == nullptr, cannotSeek);
        if (cannotSeek) ExpectTheOtherGoesOn();
        EXPECT_NE(h->Find(other), nullptr);
    }
}

}  // namespace
