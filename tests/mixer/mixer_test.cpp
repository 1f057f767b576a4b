/*
 * Mixes small generated sounds one block at a time and checks the samples, volumes and lifetimes
 * that result. WriteWav puts PCM into a temporary file, the harness's Play turns it into a source,
 * and every Pass returns one mixed block. The block size in bytes sets how much time a pass
 * covers, so the sound lengths are chosen to end on, inside or well after a given block. Find
 * gives null once a source has been released. Faders are created with new and never deleted here:
 * the passes must remove them, which the effect list's count shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/fixtures.h"
#include "support/mix_harness.h"
#include "velmora/fx/all.h"

namespace {

using testsupport::Bytes;
using testsupport::MixHarness;
using testsupport::TempDir;

// A constant 16-bit signal of one value on every sample.
Bytes Constant16(uint32_t frames, uint16_t channels, int16_t value) {
    // The product is widened to size_t first, so a large frame count cannot wrap at 32 bits.
    return testsupport::Pcm16(std::vector<int16_t>(size_t{frames} * channels, value));
}

// A test that plays several different sounds gives each its own name, since a repeated name would
// mean the same path. The tests declare the TempDir before the harness, so the harness is
// destroyed first.
std::string WriteWav(const TempDir& dir, const std::string& name, uint32_t rate, uint16_t channels,
                     uint16_t bits, const Bytes& pcm) {
    std::string path = dir.File(name);
    testsupport::WriteFile(path, testsupport::MakeWav(rate, channels, bits, pcm));
    return path;
}

TEST(Mixer, SilenceWithNoSourceAtBothWidths) {
    {
        MixHarness h(44100, 2, 16, 8820);
        Bytes block = h.Pass();
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
    }
    MixHarness h(22050, 1, 8, 2205);
    Bytes block = h.Pass();
    // Silence at 8 bits is 127, the same centre that the 8-bit sums in
    // TwoSourcesSaturateAtBothWidths subtract.
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0x7F; }));
}

TEST(Mixer, SourceAtTheOutputFormatPassesThroughByteForByte) {
    TempDir dir;
    {
        MixHarness h(44100, 2, 16, 8820);
        Bytes pcm = testsupport::Ramp16(2205 * 2, 2);  // the ramp never reaches -32768
        h.Play(WriteWav(dir, "a.wav", 44100, 2, 16, pcm));
        // The 4410 stereo frames are 17640 bytes, exactly two blocks. Declarators are initialised
        // from left to right, so first really is the earlier pass.
        Bytes first = h.Pass(), second = h.Pass();
        EXPECT_EQ(first, Bytes(pcm.begin(), pcm.begin() + 8820));
        EXPECT_EQ(second, Bytes(pcm.begin() + 8820, pcm.end()));
    }
    MixHarness h(8000, 1, 8, 400);
    Bytes pcm = testsupport::Ramp8(400, 1);
    h.Play(WriteWav(dir, "b.wav", 8000, 1, 8, pcm));
    EXPECT_EQ(h.Pass(), pcm);
}

TEST(Mixer, TwoSourcesSaturateAtBothWidths) {
    TempDir dir;
    {
        MixHarness h(8000, 1, 16, 800);
        h.Play(WriteWav(dir, "hi1.wav", 8000, 1, 16, Constant16(400, 1, 20000)));
        h.Play(WriteWav(dir, "hi2.wav", 8000, 1, 16, Constant16(400, 1, 20000)));
        // Covers only samples 0 to 199 of the 400 in the block. The mixing order matters if every
        // addition is limited: oldest first, 20000 + 20000 would stop at 32767 and leave 2767
        // instead of 10000.
        h.Play(WriteWav(dir, "lo.wav", 8000, 1, 16, Constant16(200, 1, -30000)));
        std::vector<int16_t> s = testsupport::Samples16(h.Pass());
        // Newest first: -30000 + 20000 + 20000 = 10000 while all three play;
        // then 40000 limited to 32767.
        EXPECT_EQ(s[0], 10000);
        EXPECT_EQ(s[399], 32767);
    }
    {
        MixHarness h(8000, 1, 16, 800);
        h.Play(WriteWav(dir, "n1.wav", 8000, 1, 16, Constant16(400, 1, -30000)));
        h.Play(WriteWav(dir, "n2.wav", 8000, 1, 16, Constant16(400, 1, -30000)));
        // The lower limit mirrors the upper one: -60000 becomes -32767.
        EXPECT_EQ(testsupport::Samples16(h.Pass())[0], -32767);  // not -32768
    }
    MixHarness h(8000, 1, 8, 100);
    h.Play(WriteWav(dir, "e1.wav", 8000, 1, 8, Bytes(100, 200)));
    h.Play(WriteWav(dir, "e2.wav", 8000, 1, 8, Bytes(100, 200)));
    // Started last and so mixed first, which keeps both partial sums inside a byte; the two loud
    // sounds first would reach 200 + 200 - 127 = 273.
    h.Play(WriteWav(dir, "e3.wav", 8000, 1, 8, Bytes(100, 20)));
    Bytes block = h.Pass();
    // 20 + 200 - 127 = 93, then 93 + 200 - 127 = 166.
    EXPECT_EQ(block[0], 166);
}

TEST(Mixer, VolumeScalesEachSource) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 800);
    int32_t id = h.Play(WriteWav(dir, "v.wav", 8000, 1, 16, Constant16(800, 1, 1001)));
    h.Find(id)->SetVolume(0.5f);
    // 1001 * 0.5 = 500.5, and the fraction is cut off, not rounded up.
    EXPECT_EQ(testsupport::Samples16(h.Pass())[7], 500);
    // A volume that is not a number must give silence. The file holds two blocks of 400 samples,
    // so the zero comes from the volume and not from the end of the data.
    h.Find(id)->SetVolume(std::nanf(""));
    EXPECT_EQ(testsupport::Samples16(h.Pass())[7], 0);
}

TEST(Mixer, PausedSourceIsSilentButStillEnds) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 800);
    int32_t id = h.Play(WriteWav(dir, "p.wav", 8000, 1, 16, Constant16(400, 1, 1000)));
    // Pausing stops the sound from being added, but the pass must still notice that the data is
    // used up, or a paused source would stay in the list.
    h.Find(id)->Pause();
    h.Find(id)->Seek(1000, true);  // past the end: the data is exhausted
    Bytes block = h.Pass();
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(h.Find(id), nullptr);
}

TEST(Mixer, SourceEndingMidBlockAddsOnlyWhatItDelivered) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 800);
    // 150 of the block's 400 frames: sample 149 is the last one delivered, and 150 is the first
    // that must stay silent.
    int32_t id = h.Play(WriteWav(dir, "s.wav", 8000, 1, 16, Constant16(150, 1, 1234)));
    std::vector<int16_t> s = testsupport::Samples16(h.Pass());
    EXPECT_EQ(s[149], 1234);
    EXPECT_EQ(s[150], 0);
    EXPECT_EQ(h.Find(id), nullptr);  // released right after its last block
}

TEST(Mixer, ConvertedSourcesFillEveryOutputFrame) {
    TempDir dir;
    {
        // 22.05 kHz mono into 44.1 kHz stereo, 50 ms blocks.
        MixHarness h(44100, 2, 16, 8820);
        // One block is 2205 output frames, which corresponds to 1102.5 source frames. The constant
        // signal shows any output frame left unfilled by that half, whatever way the converter
        // derives the values between samples.
        h.Play(WriteWav(dir, "m.wav", 22050, 1, 16, Constant16(22050, 1, 777)));
        std::vector<int16_t> s = testsupport::Samples16(h.Pass());
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 777; }));
    }
    // 44.1 kHz into 48 kHz, 100 ms blocks: plays to its end without error.
    MixHarness h(48000, 2, 16, 19200);
    testsupport::LogCapture log;
    // One second is ten blocks, each turning 4410 source frames into 4800 output frames. The
    // source must be gone by the end of the eleventh pass.
    int32_t id = h.Play(WriteWav(dir, "r.wav", 44100, 2, 16, Constant16(44100, 2, -555)));
    for (int i = 0; i < 10; ++i) {
        std::vector<int16_t> s = testsupport::Samples16(h.Pass());
        ASSERT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t v) { return v == -555; })) << i;
    }
    h.Pass();
    EXPECT_EQ(h.Find(id), nullptr);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
}

TEST(Mixer, ShortConvertedReadLeavesTheRestSilent) {
    TempDir dir;
    MixHarness h(16000, 1, 16, 1600);                                      // 50 ms
    // 100 frames at 8 kHz become 200 at 16 kHz, so samples 0 to 199 sound and the other 600 of the
    // block stay zero.
    h.Play(WriteWav(dir, "t.wav", 8000, 1, 16, Constant16(100, 1, 999)));  // 12.5 ms
    std::vector<int16_t> s = testsupport::Samples16(h.Pass());
    EXPECT_EQ(s[199], 999);
    EXPECT_EQ(s[200], 0);
}

TEST(Mixer, FadeOutStepsEveryHundredMillisecondsThenReleases) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 1600);  // 100 ms blocks
    int32_t id = h.Play(WriteWav(dir, "f.wav", 8000, 1, 16, Constant16(8000 * 3, 1, 10000)));
    // The sound lasts three seconds and the test only 1.1, so this pointer stays valid through the
    // last check.
    Velmora_Filer* source = h.Find(id);
    auto* fader = new Velmora_Fx_Fader(source);
    fader->SetIntAttribute("Span", 1000);
    fader->SetFloatAttribute("FirstVolume", 1.0f);
    fader->SetFloatAttribute("FinalVolume", 0.0f);
    for (int step = 1; step <= 10; ++step) {
        std::vector<int16_t> s = testsupport::Samples16(h.Pass());
        // The float and double steps matter because the sample is truncated. At step 1 the volume
        // is the float just below 0.9, so 10000 becomes 8999, not 9000. The first block already
        // has this volume, so the fader runs before its source is mixed.
        float expected = static_cast<float>((1.0 - step / 10.0f) * 1.0 + 0.0 * (step / 10.0f));
        EXPECT_NEAR(source->GetVolume(), 1.0f - step / 10.0f, 1e-6) << step;
        EXPECT_EQ(s[0], static_cast<int16_t>(10000 * static_cast<double>(expected))) << step;
        // Still one at step 10: elapsed time equal to the span does not remove the fader yet.
        EXPECT_EQ(Velmora_Fx::List().Count(), 1) << step;
    }
    h.Pass();  // elapsed 1100: sets the final volume and goes
    EXPECT_EQ(source->GetVolume(), 0.0f);
    EXPECT_EQ(Velmora_Fx::List().Count(), 0);
}

TEST(Mixer, FadeInEndsAtExactlyItsFinalVolume) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 1200);  // 75 ms blocks do not divide the span
    int32_t id = h.Play(WriteWav(dir, "i.wav", 8000, 1, 16, Constant16(8000 * 3, 1, 10000)));
    auto* fader = new Velmora_Fx_Fader(h.Find(id));
    fader->SetIntAttribute("Span", 1000);
    fader->SetFloatAttribute("FirstVolume", 0.0f);
    fader->SetFloatAttribute("FinalVolume", 1.0f);
    // Thirteen blocks reach 975 ms and the fourteenth 1050, past the span. The volume must then be
    // exactly 1.0, not 1.05, hence the exact comparison below.
    for (int i = 0; i < 20; ++i) h.Pass();
    EXPECT_EQ(Velmora_Fx::List().Count(), 0);
    EXPECT_EQ(h.Find(id)->GetVolume(), 1.0f);
    EXPECT_EQ(testsupport::Samples16(h.Pass())[0], 10000);
}

TEST(Mixer, TwoFadersOnOneSourceRunNewestFirst) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 1600);
    int32_t id = h.Play(WriteWav(dir, "two.wav", 8000, 1, 16, Constant16(8000 * 3, 1, 10000)));
    auto fade = [&](int32_t span, float first, float last) {
        auto* f = new Velmora_Fx_Fader(h.Find(id));
        f->SetIntAttribute("Span", span);
        f->SetFloatAttribute("FirstVolume", first);
        f->SetFloatAttribute("FinalVolume", last);
    };
    fade(1000, 1.0f, 0.0f);  // older: runs last, so its volume is the one mixed
    fade(1000, 0.0f, 1.0f);
    // After 100 ms the newer fader sets 0.1 and the older one then overwrites it with 0.9; the
    // opposite order would leave 0.1.
    h.Pass();
    EXPECT_NEAR(h.Find(id)->GetVolume(), 0.9f, 1e-6);
}

TEST(Mixer, FaderGoesWithItsSource) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 800);
    int32_t id = h.Play(WriteWav(dir, "g.wav", 8000, 1, 16, Constant16(100, 1, 5)));
    auto* f = new Velmora_Fx_Fader(h.Find(id));
    // Far longer than the 100-frame sound, which ends in the first pass, so only the source's
    // release can remove the fader.
    f->SetIntAttribute("Span", 100000);
    f->SetFloatAttribute("FirstVolume", 1.0f);
    f->SetFloatAttribute("FinalVolume", 0.0f);
    h.Pass();
    EXPECT_EQ(h.Find(id), nullptr);
    EXPECT_EQ(Velmora_Fx::List().Count(), 0);
}

// A source whose reads fail after its first block.
class FailingSource final : public Velmora_Filer {
public:
    FailingSource() : Velmora_Filer("velmora.test.FailingSource") {}
    int32_t Open(const std::string& name) override {
        fileName = name;
        file = std::make_unique<InputFile>(name);
        rate = 8000;
        channels = 1;
        bitsPerSample = 16;
        // Takes no arguments, so the format fields have to be set before it. They are fixed here,
        // not read from the file, and match the test's output format.
        ComputeBytesPerSecond();
        ready = true;
        return 0;
    }
    void Seek(int32_t, bool) override {}
    int32_t Read(uint8_t* buffer, int32_t size) override {
        // The old count is compared, so the first call succeeds and later ones raise. The filled
        // bytes make 16-bit samples of 0x1010, or 4112.
        if (reads++ > 0) RaiseError("disk on fire");
        std::fill(buffer, buffer + size, uint8_t{0x10});
        return size;
    }
    int32_t Tell() override { return 0; }
    void Close() override {
        if (file) file->Close();
    }
    // Never reports an end, so only the failed read can finish this source.
    bool IsEnd() override { return false; }
    void CreateSpare() override {}
    // Close accepts a source that was never opened. Called from here, it is this class's own
    // version.
    ~FailingSource() override { Close(); }

private:
    int reads = 0;
};

TEST(Mixer, SourceWhoseReadsFailEndsWhileAnotherKeepsPlaying) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 800);
    std::string good = WriteWav(dir, "good.wav", 8000, 1, 16, Constant16(8000, 1, 100));
    int32_t keeps = h.Play(good);
    auto* bad = new FailingSource();
    bad->Open(good);
    auto* fader = new Velmora_Fx_Fader(bad);
    fader->SetIntAttribute("Span", 100000);
    fader->SetFloatAttribute("FirstVolume", 1.0f);
    // Equal first and final volumes keep the source at full level, so the sum below is plain: 100
    // + 4112 = 4212.
    fader->SetFloatAttribute("FinalVolume", 1.0f);
    testsupport::LogCapture log;
    EXPECT_EQ(testsupport::Samples16(h.Pass())[0], 100 + 0x1010);
    // In the very pass where one read fails, the other source still delivers its block.
    EXPECT_EQ(testsupport::Samples16(h.Pass())[0], 100);
    EXPECT_TRUE(log.Contains("disk on fire"));
    EXPECT_NE(h.Find(keeps), nullptr);
    EXPECT_EQ(Velmora_Fx::List().Count(), 0);  // its fader went with it
    // Only the address is compared; bad is not dereferenced, since the mixer has released it.
    for (Velmora_Filer* s : Velmora_Filer::List().Snapshot()) EXPECT_NE(s, bad);
}

TEST(Mixer, PeaksFollowTheLastBlock) {
    TempDir dir;
    MixHarness h(8000, 2, 16, 1600);
    std::vector<int16_t> frames;
    for (int i = 0; i < 400; ++i) {
        // A single negative sample sets the left peak, so the peak must use magnitudes: 32767
        // gives 1.0. On the right, 16384 / 32767 is slightly above 0.5, hence the tolerance. The
        // 400 frames fill one block, so the second pass is silent and the peak falls to 0.
        frames.push_back(static_cast<int16_t>(i == 7 ? -32767 : 100));
        frames.push_back(16384);
    }
    h.Play(WriteWav(dir, "pk.wav", 8000, 2, 16, testsupport::Pcm16(frames)));
    h.Pass();
    EXPECT_FLOAT_EQ(h.mixer->Peak(0), 1.0f);
    EXPECT_NEAR(h.mixer->Peak(1), 0.5f, 1e-4);
    EXPECT_EQ(h.mixer->Peak(2), 0.0f);
    h.Pass();
    EXPECT_EQ(h.mixer->Peak(0), 0.0f);
}

// Below one source frame per block, the mixer still reads one frame a block:
// the sound moves on and ends instead of staying at its first sample.
TEST(Mixer, SourceWithLessThanOneFramePerBlockMovesOnAndEnds) {
    const struct {
        uint32_t sourceRate;
        // The first case needs 8 * 0.1 = 0.8 source frames per block, the second 40 * 0.01 = 0.4;
        // rounded down, both would read nothing.
        uint32_t blockBytes;
    } cases[] = {{8, 17640}, {40, 1764}};  // 100 ms and 10 ms at 44.1 kHz stereo
    TempDir dir;
    const Bytes pcm = {140, 150, 160, 170, 180, 190, 200, 210};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sourceRate);
        MixHarness h(44100, 2, 16, c.blockBytes);
        int32_t id = h.Play(WriteWav(dir, "slow.wav", c.sourceRate, 1, 8, pcm));
        for (size_t i = 0; i < pcm.size(); ++i) {
            ASSERT_NE(h.Find(id), nullptr) << i;
            std::vector<int16_t> s = testsupport::Samples16(h.Pass());
            // One source frame fills the whole block, so first and last samples agree: 140 gives
            // 12 * 256 = 3072. The eight values differ, which shows that every pass moves on by
            // one frame.
            EXPECT_EQ(s.front(), (pcm[i] - 128) * 256) << i;
            EXPECT_EQ(s.back(), (pcm[i] - 128) * 256) << i;
        }
        EXPECT_EQ(h.Find(id), nullptr);
    }
}

// A short read that converts to nothing adds nothing and ends the sound.
TEST(Mixer, ReadThatConvertsToNoOutputFrameAddsNothing) {
    TempDir dir;
    MixHarness h(8000, 1, 16, 1600);
    // Three frames at 48 kHz are only half a frame at 8 kHz, so nothing can be added, yet the
    // source must still be released.
    int32_t id = h.Play(WriteWav(dir, "three.wav", 48000, 1, 16, Constant16(3, 1, 3000)));
    Bytes block = h.Pass();
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(h.Find(id), nullptr);
}

}  // namespace
