// A sound's speed through the interface, on the offline device: the exact
// mode's picks against a reference worked out here, the high mode's tone
// against the frequency it must reach, and the sound's own time (Tell, loop
// ends) kept while it plays faster or slower.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/offline_host.h"

namespace {

using namespace offlinehost;

constexpr double kPi = 3.14159265358979323846;

class Speed : public OfflineHost {
protected:
    int32_t Play(const std::string& name, uint32_t rate, uint16_t channels,
                 const std::vector<int16_t>& samples) {
        return OfflineHost::Play(Wave(name, rate, channels, samples));
    }
};

// Distinct, small samples, so every pick shows which frame it took.
std::vector<int16_t> Marked(size_t count) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(int(i * 7 % 20000) - 10000);
    return s;
}

std::vector<int16_t> Tone(uint32_t rate, uint32_t frames, double hz) {
    std::vector<int16_t> s(frames);
    for (uint32_t f = 0; f < frames; ++f)
        s[f] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * kPi * hz * f / rate)));
    return s;
}

// The exact rule, span by span from the sound's start frame: the first span
// is the rest of its block, each later one a block of kBlock output frames; a
// span reads floor(span * rate * ratio / kRate) source frames and its output
// frame j repeats frame floor(j * step) of them, the step rate / kRate in
// single precision times the ratio, again in single precision. The short
// last read makes as many output frames as its frames last at that speed.
// Calls put(output frame, source frame) for each frame made.
template <class Put>
void ReferencePicks(size_t sourceFrames, uint32_t rate, float ratio, size_t start, size_t outFrames,
                    Put put) {
    const auto step = static_cast<double>(static_cast<float>(
        static_cast<double>(static_cast<float>(static_cast<double>(rate) / kRate)) * ratio));
    size_t at = 0, written = start, span = kBlock - (start - kFirstPass) % kBlock;
    while (at < sourceFrames && written + span <= outFrames) {
        const auto perSpan = static_cast<size_t>(double(span) * rate * ratio / kRate);
        const size_t got = std::min(perSpan, sourceFrames - at);
        const size_t made = got == perSpan
                                ? span
                                : static_cast<size_t>(double(got) * kRate / (double(rate) * ratio));
        for (size_t j = 0; j < made; ++j) {
            put(written + j, at + std::min(static_cast<size_t>(double(j) * step), got - 1));
        }
        at += got;
        written += span;
        span = kBlock;
    }
}

// A mono source from the sound's first block; mono spreads to both output channels.
std::vector<int16_t> ExactReference(const std::vector<int16_t>& mono, uint32_t rate, float ratio,
                                    int outChannels, size_t outFrames) {
    std::vector<int16_t> ref(outFrames * size_t(outChannels), 0);
    ReferencePicks(mono.size(), rate, ratio, kFirstPass, outFrames, [&](size_t out, size_t k) {
        for (int c = 0; c < outChannels; ++c) ref[out * size_t(outChannels) + size_t(c)] = mono[k];
    });
    return ref;
}

TEST_F(Speed, TheExactModePicksByTheScaledStep) {
    struct Case {
        const char* what;
        uint32_t rate;
        uint8_t outChannels;
        float ratio;
    };
    const Case cases[] = {
        {"faster at the output's rate", kRate, 1, 1.5f},
        {"slower at the output's rate", kRate, 1, 0.7f},
        {"a half-rate source at double speed", kRate / 2, 1, 2.0f},
        {"mono into stereo at half the step", kRate, 2, 0.5f},
        {"mono into stereo, the slowest", 32000, 2, 0.25f},
        {"the fastest", 48000, 1, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.outChannels, VLW_QUALITY_EXACT);
        const std::vector<int16_t> source = Marked(20000);
        const int32_t id = Play("marked.wav", c.rate, 1, source);
        ASSERT_GT(id, 0) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetPitch(engine, id, c.ratio), 0) << VLW_GetLastError();
        ASSERT_EQ(VLW_RenderBlocks(engine, 40), 40);
        const std::vector<int16_t> got = Finish();
        const size_t frames = got.size() / c.outChannels;
        EXPECT_EQ(got, ExactReference(source, c.rate, c.ratio, c.outChannels, frames));
        TearDown();
    }
}

// A stereo source keeps its channels apart: each picked frame's left and
// right sample scaled by that channel's gain as the volume rule has it.
std::vector<int16_t> StereoReference(const std::vector<int16_t>& frames, uint32_t rate, float ratio,
                                     const float (&gains)[2], size_t start, size_t outFrames) {
    std::vector<int16_t> ref(outFrames * 2, 0);
    ReferencePicks(frames.size() / 2, rate, ratio, start, outFrames, [&](size_t out, size_t k) {
        for (size_t c = 0; c < 2; ++c) {
            const double scaled = frames[2 * k + c] * static_cast<double>(gains[c]);
            ref[2 * out + c] = static_cast<int16_t>(std::clamp(scaled, -32767.0, 32767.0));
        }
    });
    return ref;
}

TEST_F(Speed, AStereoSourceIsPickedWithEachChannelAtItsGain) {
    struct Case {
        const char* what;
        uint32_t rate;
        float ratio;
        float volume;
        float pan;   // the far channel of a stereo source takes 1 - |pan|
        int32_t at;  // output frames after the first pass, or -1 to start at once
    };
    const Case cases[] = {
        {"a 48 kHz source", 48000, 1.0f, 0.3f, 0.0f, -1},
        {"faster and panned to the right", kRate, 1.25f, 0.3f, 0.25f, -1},
        {"slower, panned left, past full scale", 32000, 0.8f, 1.5f, -0.25f, -1},
        {"started inside a block", 48000, 1.5f, 0.7f, 0.5f, 1000},
        {"quiet gains scaled exactly", 22050, 2.0f, 3.0e-5f, 0.0f, kBlock + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(2, VLW_QUALITY_EXACT);
        const std::vector<int16_t> source = Marked(2 * 9001);
        const std::string path = Wave("stereo.wav", c.rate, 2, source);
        const size_t start = kFirstPass + static_cast<size_t>(std::max(c.at, 0));
        const int32_t id = c.at < 0 ? OfflineHost::Play(path)
                                    : VLW_PlaySoundAt(engine, static_cast<uint32_t>(path.size()),
                                                      path.c_str(), static_cast<int64_t>(start));
        ASSERT_GT(id, 0) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetVolume(engine, id, c.volume), 0);
        ASSERT_EQ(VLW_SetPitch(engine, id, c.ratio), 0) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetPan(engine, id, c.pan), 0) << VLW_GetLastError();
        ASSERT_EQ(VLW_RenderBlocks(engine, 12), 12);
        const std::vector<int16_t> got = Finish();
        const float far = c.volume * (1.0f - std::fabs(c.pan));
        const float gains[2] = {c.pan > 0 ? far : c.volume, c.pan < 0 ? far : c.volume};
        EXPECT_EQ(got, StereoReference(source, c.rate, c.ratio, gains, start, got.size() / 2));
        TearDown();
    }
}

TEST_F(Speed, ARatioOfOneChangesNoByte) {
    std::vector<int16_t> renders[2];
    for (int set = 0; set < 2; ++set) {
        Start(2, VLW_QUALITY_EXACT);
        const int32_t id = Play("marked.wav", 22050, 1, Marked(9000));
        ASSERT_GT(id, 0);
        ASSERT_EQ(VLW_SetVolume(engine, id, 0.3f), 0);
        if (set) ASSERT_EQ(VLW_SetPitch(engine, id, 1.0f), 0);
        ASSERT_EQ(VLW_RenderBlocks(engine, 12), 12);
        renders[set] = Finish();
        TearDown();
    }
    EXPECT_EQ(renders[0], renders[1]);
}

// The frequency of a tone from its rising zero crossings, each placed between
// its two samples, from the first to the last whole period.
double Frequency(const std::vector<int16_t>& s, size_t from, size_t to) {
    double first = -1, last = -1;
    int periods = -1;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] >= 0 || s[i] < 0) continue;
        const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
        if (first < 0) first = at;
        last = at;
        ++periods;
    }
    return periods > 0 ? periods / (last - first) * kRate : 0.0;
}

TEST_F(Speed, TheHighModeTonePlaysAtTheRatio) {
    struct Case {
        uint32_t rate;
        float ratio;
    };
    for (const Case c : {Case{kRate, 1.5f}, Case{48000, 0.8f}, Case{22050, 3.0f}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz at " + std::to_string(c.ratio));
        Start(1, VLW_QUALITY_HIGH);
        const int32_t id = Play("tone.wav", c.rate, 1, Tone(c.rate, c.rate * 12, 441.0));
        ASSERT_GT(id, 0);
        ASSERT_EQ(VLW_SetPitch(engine, id, c.ratio), 0);
        ASSERT_EQ(VLW_RenderBlocks(engine, 80), 80);  // 4 s
        const std::vector<int16_t> got = Finish();
        // Past the converter's start, to the end of the render.
        const double hz = Frequency(got, kFirstPass + kBlock, got.size());
        EXPECT_NEAR(hz, 441.0 * c.ratio, 441.0 * c.ratio * 1e-4);
        TearDown();
    }
}

TEST_F(Speed, HighModeChangesOfTheRatioAreClickFree) {
    Start(1, VLW_QUALITY_HIGH);
    const int32_t id = Play("tone.wav", kRate, 1, Tone(kRate, kRate * 4, 300.0));
    ASSERT_GT(id, 0);
    ASSERT_EQ(VLW_SetPitch(engine, id, 1.25f), 0);
    for (const float ratio : {0.5f, 2.0f, 0.9f, 1.0f, 1.7f, 0.25f, 4.0f}) {
        ASSERT_EQ(VLW_RenderBlocks(engine, 3), 3);
        ASSERT_EQ(VLW_SetPitch(engine, id, ratio), 0);
    }
    ASSERT_EQ(VLW_RenderBlocks(engine, 3), 3);
    const std::vector<int16_t> got = Finish();
    // A sine of amplitude A at f Hz moves at most 2 pi f A / rate a sample;
    // at the fastest ratio f is 1200 Hz. A restarted converter jumps further.
    const double bound = 1.05 * 2 * kPi * 1200.0 * 12000.0 / kRate;
    double steepest = 0;
    for (size_t i = kFirstPass + kBlock; i < got.size(); ++i)
        steepest = std::max(steepest, std::abs(double(got[i]) - got[i - 1]));
    EXPECT_LT(steepest, bound);
}

TEST_F(Speed, TellCountsTheSoundsOwnTime) {
    struct Case {
        int32_t quality;
        int32_t lowest, highest;  // ms after a second of output at double speed
    };
    for (const Case c : {Case{VLW_QUALITY_EXACT, 2000, 2000}, Case{VLW_QUALITY_HIGH, 2000, 2100}}) {
        SCOPED_TRACE(c.quality);
        Start(1, c.quality);
        const int32_t id = Play("tone.wav", kRate, 1, Tone(kRate, kRate * 10, 300.0));
        ASSERT_GT(id, 0);
        ASSERT_EQ(VLW_SetPitch(engine, id, 2.0f), 0);
        ASSERT_EQ(VLW_RenderBlocks(engine, 20), 20);  // a second of output
        const int32_t ms = VLW_TellSound(engine, id);
        EXPECT_GE(ms, c.lowest);
        EXPECT_LE(ms, c.highest);
        TearDown();
    }
}

TEST_F(Speed, ALoopEndIsReachedInTheSoundsOwnTime) {
    // 1000 up to the loop end at 500 ms, 3000 after it; one jump back to the
    // start. At double speed the first 3000 is heard after 2 x 250 ms of output.
    std::vector<int16_t> source(kRate * 2, 3000);
    std::fill(source.begin(), source.begin() + kRate / 2, int16_t{1000});
    for (const int32_t quality : {VLW_QUALITY_EXACT, VLW_QUALITY_HIGH}) {
        SCOPED_TRACE(quality);
        Start(1, quality);
        const int32_t id = Play("steps.wav", kRate, 1, source);
        ASSERT_GT(id, 0);
        ASSERT_EQ(VLW_AddLoopInfo(engine, id, 500, 0, 1), 0);
        ASSERT_EQ(VLW_SetPitch(engine, id, 2.0f), 0);
        ASSERT_EQ(VLW_RenderBlocks(engine, 20), 20);
        const std::vector<int16_t> got = Finish();
        size_t rise = 0;
        while (rise < got.size() && got[rise] < 2000) ++rise;
        // The exact mode checks loops once per block; 500 ms at double speed
        // is five whole blocks, so both modes jump on the same frame.
        EXPECT_NEAR(double(rise), double(kFirstPass + kRate / 2), quality ? 2.0 : 0.0);
        TearDown();
    }
}

TEST_F(Speed, RatiosOutsideTheRangeAreRefused) {
    Start(1, VLW_QUALITY_EXACT);
    const int32_t id = Play("tone.wav", kRate, 1, Tone(kRate, kRate, 300.0));
    ASSERT_GT(id, 0);
    for (const float ratio : {0.2499f, 4.001f, 0.0f, -1.0f, std::nanf(""), INFINITY}) {
        SCOPED_TRACE(ratio);
        EXPECT_EQ(VLW_SetPitch(engine, id, ratio), -1);
        EXPECT_STREQ(VLW_GetLastError(), "Invalid pitch ratio: 0.25 to 4.0");
    }
    for (const float ratio : {0.25f, 4.0f}) EXPECT_EQ(VLW_SetPitch(engine, id, ratio), 0);
    EXPECT_EQ(VLW_SetPitch(engine, id + 1000, 1.0f), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
    EXPECT_EQ(VLW_SetPitch(nullptr, id, 1.0f), -1);
}

}  // namespace
