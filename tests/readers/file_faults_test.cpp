// A FLAC, Opus, MP3 or libsndfile-read WAVE file cut short, overwritten or
// removed while it plays: its sound plays what is readable and ends (or,
// looping, never loops on silence), and the other sounds go on.

#include "support/file_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mix_harness.h"
#include "support/source_fixtures.h"
#include "velmora/readers.h"

namespace {

using testsupport::Bytes;
using testsupport::MixHarness;

// 50 ms blocks at 44.1 kHz, 16-bit stereo; each victim holds two seconds.
constexpr uint32_t kBlockBytes = 8820;
constexpr int kFullPlay = 40;
constexpr int16_t kOther = 1000;

using Fault = testsupport::FileFault;

struct Victim {
    const char* name;
    const char* encode;  // from noise.wav, in the test's folder
};

// Noise, so the encoded files are large enough that the decoder has read only
// their first part when the fault comes.
const Victim kVictims[] = {
    {"v24.wav", "sox noise.wav -b 24 v24.wav"},
    {"v.flac", "flac -s -f -o v.flac noise.wav"},
    {"v.opus", "opusenc --quiet --bitrate 256 noise.wav v.opus"},
    {"v.mp3", "lame --quiet -b 320 noise.wav v.mp3"},
};

class DecodedFileFaults : public ::testing::Test {
protected:
    void Start(const Victim& v, bool loop) {
        h.reset();
        h = std::make_unique<MixHarness>(44100, 2, 16, kBlockBytes);
        RegisterReaders();
        passes = 0;
        const std::string in = "cd '" + dir.Path() + "' && ";
        ASSERT_TRUE(testsupport::Run(
            in + "sox -n -r 44100 -c 2 -b 16 noise.wav synth 2 whitenoise gain -12 && " +
            v.encode));
        const Bytes steady = testsupport::Pcm16(std::vector<int16_t>(44100u * 2u, kOther));
        testsupport::WriteFile(dir.File("other.wav"), testsupport::MakeWav(44100, 2, 16, steady));
        other = h->Play(dir.File("other.wav"));
        h->Find(other)->AddLoopInfo({VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER});
        path = dir.File(v.name);
        victim = h->Play(path);
        ASSERT_NE(h->Find(victim), nullptr);
        if (loop) h->Find(victim)->AddLoopInfo({VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER});
    }
    // One pass; true when the victim added nothing to it.
    bool PassIsVictimSilent() {
        const std::vector<int16_t> block = testsupport::Samples16(h->Pass());
        ++passes;
        return std::all_of(block.begin(), block.end(), [](int16_t s) { return s == kOther; });
    }

    testsupport::TempDir dir;
    std::unique_ptr<MixHarness> h;
    std::string path;
    int32_t other = 0;
    int32_t victim = 0;
    int passes = 0;
};

TEST_F(DecodedFileFaults, HarmedWhilePlayingTheSoundEndsOrPlaysOnButNeverOnSilence) {
    SkipOnWindows();
    for (const Victim& v : kVictims) {
        for (Fault fault : {Fault::Truncate, Fault::Garbage, Fault::Remove}) {
            for (bool loop : {false, true}) {
                SCOPED_TRACE(std::string(v.name) + " fault " + std::to_string(int(fault)) +
                             (loop ? " looping" : ""));
                Start(v, loop);
                while (passes < 4) PassIsVictimSilent();
                testsupport::ApplyFault(fault, path);
                int silentWhileAlive = 0;
                while (h->Find(victim) && passes < 5 * kFullPlay) {
                    silentWhileAlive += PassIsVictimSilent();
                }
                EXPECT_LE(silentWhileAlive, 1);
                // Without a loop the sound ends by the end of its data at the latest.
                if (!loop) EXPECT_EQ(h->Find(victim), nullptr);
                if (!loop && fault == Fault::Remove) EXPECT_EQ(passes, kFullPlay);
                ASSERT_NE(h->Find(other), nullptr);
                if (!h->Find(victim)) EXPECT_TRUE(PassIsVictimSilent());
            }
        }
    }
}

}  // namespace
