// A file cut short, overwritten or removed while it plays: its sound plays
// what is readable and ends, and the other sounds go on.

#include "support/file_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

enum class Fault { Truncate, Garbage, Remove };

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

void Apply(Fault fault, const std::string& path) {
    const uint64_t size = std::filesystem::file_size(path);
    switch (fault) {
        case Fault::Truncate:
            testsupport::TruncateFile(path, size / 2);
            break;
        case Fault::Garbage:
            testsupport::OverwriteInPlace(path, testsupport::Garbage(size));
            break;
        case Fault::Remove:
            std::filesystem::remove(path);
            break;
    }
}

TEST(FileFaults, SoundOfAFileHarmedWhilePlayingEndsAndTheOthersGoOn) {
    const FaultCase cases[] = {
        {"WAVE cut to half", false, Fault::Truncate, false},
        {"WAVE overwritten with garbage", false, Fault::Garbage, true},
        {"WAVE removed", false, Fault::Remove, true},
        {"Ogg cut to half", true, Fault::Truncate, false},
        {"Ogg overwritten with garbage", true, Fault::Garbage, false},
        {"Ogg removed", true, Fault::Remove, true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MixHarness h(44100, 2, 16, kBlockBytes);
        const Bytes steady = testsupport::Pcm16(std::vector<int16_t>(44100u * 2u * 2u, kOther));
        const std::string otherPath = dir.File("other.wav");
        testsupport::WriteFile(otherPath, testsupport::MakeWav(44100, 2, 16, steady));
        const int32_t other = h.Play(otherPath);
        const std::string path = WriteVictim(dir, c.ogg);
        const int32_t victim = h.Play(path);
        ASSERT_NE(h.Find(victim), nullptr);

        int passes = 0;
        for (; passes < 4; ++passes) h.Pass();
        if (c.ogg) ASSERT_GT(std::filesystem::file_size(path), 10000u);
        Apply(c.fault, path);
        while (h.Find(victim) && passes < 3 * kFullPlay) {
            h.Pass();
            ++passes;
        }
        EXPECT_EQ(h.Find(victim), nullptr);
        if (c.playsToTheEnd) {
            EXPECT_EQ(passes, kFullPlay);
        } else {
            EXPECT_LT(passes, kFullPlay);
        }
        ASSERT_NE(h.Find(other), nullptr);
        const std::vector<int16_t> after = testsupport::Samples16(h.Pass());
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == kOther; }));
    }
}

}  // namespace
