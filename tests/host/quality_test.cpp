// The high-quality mode through the interface, on the offline device: the
// mode's switch and its errors, band-limited rate conversion, click-free
// fades, seamless loops, the mean channel fold and one saturation. Each case
// is measured against the exact mode, which keeps the defects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> SineSamples(uint32_t rate, uint16_t channels, uint32_t frames, double hz,
                                 double amplitude) {
    std::vector<int16_t> out;
    for (uint32_t f = 0; f < frames; ++f) {
        const double v = std::lround(amplitude * 32767.0 * std::sin(2 * kPi * hz * f / rate));
        for (uint16_t c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>(v));
    }
    return out;
}

// One channel of interleaved samples.
std::vector<double> Channel(const std::vector<int16_t>& samples, int channels, int channel) {
    std::vector<double> out;
    for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += size_t(channels)) {
        out.push_back(samples[i]);
    }
    return out;
}

class QualityHost : public ::testing::Test {
protected:
    void Start(uint32_t rate, uint8_t channels, uint8_t bits, int32_t quality) {
        out = dir.File("out.wav");
        setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
        engine = VLW_Initialize(rate, channels, bits, 50);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetQuality(engine, quality), 0) << VLW_GetLastError();
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
        unsetenv("VELMORA_QUALITY");
    }
    std::string Wav(const std::string& name, uint32_t rate, uint16_t channels, uint16_t bits,
                    const Bytes& pcm) {
        const std::string path = dir.File(name);
        testsupport::WriteFile(path, testsupport::MakeWav(rate, channels, bits, pcm));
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
    // Finishes the engine and returns the file's data bytes.
    Bytes Finish() {
        VLW_Finish(engine);
        engine = nullptr;
        return testsupport::ReadWav(out).data;
    }
    std::vector<int16_t> Finish16() { return testsupport::Samples16(Finish()); }

    TempDir dir;
    std::string out;
    VLW_Engine* engine = nullptr;
};

TEST_F(QualityHost, ModeIsChosenAndUnknownModesAreRefused) {
    EXPECT_EQ(VLW_SetQuality(nullptr, VLW_QUALITY_HIGH), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
    Start(44100, 2, 16, VLW_QUALITY_EXACT);
    for (int32_t bad : {-1, 2, 7}) {
        EXPECT_EQ(VLW_SetQuality(engine, bad), -1);
        EXPECT_EQ(std::string(VLW_GetLastError()),
                  "Unknown quality " + std::to_string(bad) +
                      ": VLW_QUALITY_EXACT (0) or VLW_QUALITY_HIGH (1)");
    }
    EXPECT_EQ(VLW_SetQuality(engine, VLW_QUALITY_HIGH), 0);
    EXPECT_STREQ(VLW_GetLastError(), "");
    VLW_Finish(engine);
    engine = nullptr;

    setenv("VELMORA_DEVICE", ("offline:" + dir.File("e.wav")).c_str(), 1);
    setenv("VELMORA_QUALITY", "best", 1);
    EXPECT_EQ(VLW_Initialize(44100, 2, 16, 50), nullptr);
    EXPECT_STREQ(VLW_GetLastError(), "Unknown VELMORA_QUALITY 'best': exact or high");
}

// A stereo pair folds to its mean in high (exact adds the halves, or at 8
// bits the whole samples); three sounds sum before one saturation in high,
// while exact saturates after each in the order newest first.
TEST_F(QualityHost, MeanFoldAndOneSaturation) {
    struct Case {
        int32_t quality;
        uint8_t bits;
        int fold;  // the folded sample's level, from its zero
        int sum;
    };
    const Case cases[] = {
        {VLW_QUALITY_EXACT, 16, 1000, 2767},
        {VLW_QUALITY_HIGH, 16, 1001, 30000},
        {VLW_QUALITY_EXACT, 8, 255 - 127, 0},
        {VLW_QUALITY_HIGH, 8, 64, 0},
    };
    const uint32_t frames = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality * 100 + c.bits);
        Start(44100, 1, c.bits, c.quality);
        std::string pair;
        if (c.bits == 16) {
            pair = Wav("pair.wav", 44100, 2, 16,
                       testsupport::Pcm16(std::vector<int16_t>(2 * frames, 1001)));
        } else {
            pair = Wav("pair.wav", 44100, 2, 8, Bytes(2 * frames, 128 + 64));
        }
        Play(pair);
        Render(4);
        const Bytes data = Finish();
        const size_t at = 3 * 2205;  // inside the second block with sound
        const int level = c.bits == 16 ? testsupport::Samples16(data)[at]
                                       : data[at] - (c.quality == VLW_QUALITY_HIGH ? 128 : 127);
        EXPECT_EQ(level, c.fold);
        if (c.bits != 16) continue;

        Start(44100, 1, 16, c.quality);
        const auto level16 = [&](const char* name, int16_t v) {
            return Wav(name, 44100, 1, 16, testsupport::Pcm16(std::vector<int16_t>(frames, v)));
        };
        // Played C, A, B: mixed B, A, C in exact.
        Play(level16("c.wav", -30000));
        Play(level16("a.wav", 30000));
        Play(level16("b.wav", 30000));
        Render(4);
        EXPECT_EQ(Finish16()[at], c.sum);
        EXPECT_EQ(VLW_GetClippedSamples(nullptr), -1);
    }
}

// Best-fit sine of a known frequency (least squares, with an offset): the
// ratio of its power to the residual's, in dB.
double SignalToError(const std::vector<double>& x, double hz, uint32_t rate) {
    double m[3][4] = {};
    for (size_t n = 0; n < x.size(); ++n) {
        const double b[3] = {std::sin(2 * kPi * hz * n / rate), std::cos(2 * kPi * hz * n / rate),
                             1};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += b[i] * b[j];
            m[i][3] += b[i] * x[n];
        }
    }
    for (int i = 0; i < 3; ++i) {  // Gauss-Jordan on the normal equations
        for (int k = 0; k < 3; ++k) {
            if (k == i) continue;
            const double f = m[k][i] / m[i][i];
            for (int j = 0; j < 4; ++j) m[k][j] -= f * m[i][j];
        }
    }
    double signal = 0, error = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double fit = m[0][3] / m[0][0] * std::sin(2 * kPi * hz * n / rate) +
                           m[1][3] / m[1][1] * std::cos(2 * kPi * hz * n / rate) +
                           m[2][3] / m[2][2];
        signal += fit * fit;
        error += (x[n] - fit) * (x[n] - fit);
    }
    return 10 * std::log10(signal / error);
}

TEST_F(QualityHost, RateConversionIsBandLimited) {
    struct Case {
        uint32_t sourceRate;
        int32_t quality;
        double atLeast, below;
    };
    const Case cases[] = {
        {48000, VLW_QUALITY_HIGH, 90, 1000},
        {22050, VLW_QUALITY_HIGH, 90, 1000},
        {48000, VLW_QUALITY_EXACT, -1000, 30},
        {22050, VLW_QUALITY_EXACT, -1000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceRate) + " quality " + std::to_string(c.quality));
        Start(44100, 2, 16, c.quality);
        Play(Wav("sine.wav", c.sourceRate, 1, 16,
                 testsupport::Pcm16(SineSamples(c.sourceRate, 1, c.sourceRate * 2, 5000, 0.9))));
        Render(45);
        std::vector<double> left = Channel(Finish16(), 2, 0);
        // From 0.3 s to 1.7 s of the sound (which starts after two queued blocks).
        const size_t from = 4410 + 13230, length = 61740;
        ASSERT_GE(left.size(), from + length);
        const std::vector<double> middle(left.begin() + long(from),
                                         left.begin() + long(from + length));
        const double snr = SignalToError(middle, 5000, 44100);
        EXPECT_GE(snr, c.atLeast);
        EXPECT_LT(snr, c.below);
        std::printf("5 kHz sine, %u Hz to 44100 Hz, quality %d: %.1f dB signal-to-error\n",
                    c.sourceRate, c.quality, snr);
    }
}

void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The loudest spectral line outside hz +- band, in dBFS (a full-scale sine
// reads 0), through a Kaiser window whose side lobes lie below -130 dB.
double LoudestOutside(const std::vector<double>& x, double hz, double band, uint32_t rate) {
    const size_t n = x.size();
    const double beta = 14;
    std::vector<std::complex<double>> a(n);
    double windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = 2.0 * double(i) / double(n - 1) - 1;
        const double w = BesselI0(beta * std::sqrt(1 - r * r)) / BesselI0(beta);
        a[i] = x[i] * w;
        windowSum += w;
    }
    Fft(a);
    double loudest = -400;
    for (size_t k = 1; k < n / 2; ++k) {
        const double f = double(k) * rate / double(n);
        if (std::fabs(f - hz) <= band) continue;
        const double level = 20 * std::log10(2 * std::abs(a[k]) / windowSum / 32767.0 + 1e-30);
        loudest = std::max(loudest, level);
    }
    return loudest;
}

TEST_F(QualityHost, FadesRampWithoutZipperNoise) {
    struct Case {
        int32_t quality;
        bool clean;
    };
    for (const Case& c : {Case{VLW_QUALITY_HIGH, true}, Case{VLW_QUALITY_EXACT, false}}) {
        SCOPED_TRACE(c.quality);
        Start(44100, 1, 16, c.quality);
        const int32_t id =
            Play(Wav("pad.wav", 44100, 1, 16,
                     testsupport::Pcm16(SineSamples(44100, 1, 44100 * 5, 1000, 0.5))));
        ASSERT_EQ(VLW_SetFade(engine, id, 4000, 0.0f, 1.0f), 0);
        Render(100);
        const std::vector<int16_t> samples = Finish16();
        // 2^17 samples from 0.5 s into the fade.
        const size_t from = 2 * 2205 + 22050, length = size_t{1} << 17;
        ASSERT_GE(samples.size(), from + length);
        const std::vector<double> during(samples.begin() + long(from),
                                         samples.begin() + long(from + length));
        const double loudest = LoudestOutside(during, 1000, 50, 44100);
        std::printf(
            "4 s fade of a 1 kHz sine, quality %d: loudest line outside +-50 Hz %.1f dBFS\n",
            c.quality, loudest);
        if (c.clean) {
            EXPECT_LT(loudest, -100);
        } else {
            EXPECT_GT(loudest, -90);
        }
    }
}

// Volume changes ramp across the next block in high and end on the target;
// exact steps at the block's start. Switching modes between blocks loses and
// repeats nothing: a sound at the output's format and volume 1.0 comes out
// sample for sample in either mode.
TEST_F(QualityHost, VolumeRampsAndModeSwitchesMidStream) {
    Start(44100, 1, 16, VLW_QUALITY_EXACT);
    std::vector<int16_t> ramp(44100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 30000);
    Play(Wav("ramp.wav", 44100, 1, 16, testsupport::Pcm16(ramp)));
    for (int32_t quality :
         {VLW_QUALITY_HIGH, VLW_QUALITY_EXACT, VLW_QUALITY_HIGH, VLW_QUALITY_HIGH}) {
        Render(2);
        ASSERT_EQ(VLW_SetQuality(engine, quality), 0);
    }
    Render(2);
    std::vector<int16_t> samples = Finish16();
    samples.erase(samples.begin(), samples.begin() + 2 * 2205);  // the queued silence
    ASSERT_EQ(samples.size(), 8u * 2205);  // ten rendered, two of them the queued silence
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), ramp.begin()));

    for (int32_t quality : {VLW_QUALITY_HIGH, VLW_QUALITY_EXACT}) {
        SCOPED_TRACE(quality);
        Start(44100, 1, 16, quality);
        const int32_t id = Play(
            Wav("level.wav", 44100, 1, 16, testsupport::Pcm16(std::vector<int16_t>(44100, 20000))));
        Render(2);
        ASSERT_EQ(VLW_SetVolume(engine, id, 0.5f), 0);
        Render(3);
        samples = Finish16();
        // The third block with sound is the one mixed after the change.
        const std::vector<int16_t> changed(samples.begin() + 4 * 2205, samples.begin() + 5 * 2205);
        EXPECT_EQ(samples[4 * 2205 - 1], 20000);
        EXPECT_EQ(changed.back(), 10000);
        if (quality == VLW_QUALITY_HIGH) {
            EXPECT_TRUE(std::is_sorted(changed.rbegin(), changed.rend()));
            EXPECT_LT(changed.front(), 20000);
            EXPECT_GT(changed.front(), 19990);
        } else {
            EXPECT_EQ(changed.front(), 10000);
        }
    }
}

// A 2.02 s tone (a whole number of cycles, so the seam itself is smooth)
// looped from its end, from a loop end in milliseconds, and from a source at
// another rate: no gap, and no step at a seam larger than the tone's own.
TEST_F(QualityHost, LoopsAreSeamless) {
    struct Case {
        uint32_t sourceRate;
        int32_t loopEnd;
        int32_t quality;
        bool seamless;
    };
    const Case cases[] = {
        {44100, VLW_LOOP_TO_END, VLW_QUALITY_HIGH, true},
        {44100, 1010, VLW_QUALITY_HIGH, true},
        {22050, VLW_LOOP_TO_END, VLW_QUALITY_HIGH, true},
        {44100, VLW_LOOP_TO_END, VLW_QUALITY_EXACT, false},
    };
    const double hz = 500, amplitude = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceRate) + " end " + std::to_string(c.loopEnd) +
                     " quality " + std::to_string(c.quality));
        Start(44100, 1, 16, c.quality);
        const uint32_t frames = c.sourceRate * 202 / 100;
        const int32_t id =
            Play(Wav("tone.wav", c.sourceRate, 1, 16,
                     testsupport::Pcm16(SineSamples(c.sourceRate, 1, frames, hz, amplitude))));
        ASSERT_EQ(VLW_AddLoopInfo(engine, id, c.loopEnd, 0, VLW_LOOP_FOREVER), 0);
        Render(140);  // 7 s: three seams or more
        const std::vector<int16_t> s = Finish16();
        const size_t from = 2 * 2205 + 2205, to = s.size() - 2205;
        const double ownStep = 2 * kPi * hz / 44100 * amplitude * 32767;
        double largestStep = 0, quietestPeriod = 1e9;
        for (size_t i = from; i + 1 < to; ++i)
            largestStep = std::max(largestStep, std::fabs(double(s[i + 1]) - s[i]));
        for (size_t i = from; i + 88 < to; i += 22) {
            int peak = 0;
            for (size_t k = i; k < i + 88; ++k) peak = std::max(peak, std::abs(int{s[k]}));
            quietestPeriod = std::min(quietestPeriod, double(peak));
        }
        if (c.seamless) {
            EXPECT_LE(largestStep, ownStep + 2);
            EXPECT_GT(quietestPeriod, 0.95 * amplitude * 32767);
        } else {
            EXPECT_LT(quietestPeriod, 1);  // a gap of silence at the seam
        }
    }
}

// Counts and the end of the sound are as in exact: {end, 0, 2} plays the
// sound three times, without gaps in high, and then it ends.
TEST_F(QualityHost, LoopCountsAndTheEndAreKept) {
    Start(44100, 1, 16, VLW_QUALITY_HIGH);
    const uint32_t frames = 44100 * 202 / 100;
    const int32_t id =
        Play(Wav("tone.wav", 44100, 1, 16, testsupport::Pcm16(std::vector<int16_t>(frames, 1000))));
    ASSERT_EQ(VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, 2), 0);
    Render(130);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    const std::vector<int16_t> s = Finish16();
    const auto first = std::find(s.begin(), s.end(), 1000);
    const auto last = std::find(s.rbegin(), s.rend(), 1000).base();
    EXPECT_EQ(first - s.begin(), 2 * 2205);
    EXPECT_EQ(last - first, 3 * long(frames));
    EXPECT_EQ(std::count(first, last, 1000), 3 * long(frames));
}

}  // namespace

namespace {

// The converter reads ahead of what it has made; at the end the sound plays
// out what the converter holds before it ends, no sooner and not for ever.
TEST_F(QualityHost, AResampledSoundPlaysToItsLastSample) {
    Start(44100, 1, 16, VLW_QUALITY_HIGH);
    const uint32_t frames = 22050 * 101 / 100;  // 1.01 s: no whole number of blocks
    const int32_t id = Play(
        Wav("level.wav", 22050, 1, 16, testsupport::Pcm16(std::vector<int16_t>(frames, 10000))));
    Render(30);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    const std::vector<int16_t> s = Finish16();
    const auto loud = [](int16_t v) { return v > 5000; };
    const auto first = std::find_if(s.begin(), s.end(), loud);
    const auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
    EXPECT_NEAR(double(last - first), 2.0 * frames, 4.0);
}

}  // namespace
