// Pan, groups and the master volume through the interface on the offline
// device: each control's bytes against the rule worked out here, the unused
// controls leaving every byte, group pause/resume/stop, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kBlockFrames = kRate * 50 / 1000;
constexpr size_t kFirstPass = 2 * kBlockFrames;  // the start-up blocks, silent
constexpr size_t kSoundFrames = 3000;
constexpr int kBlocks = 6;  // the output is this many blocks long
constexpr double kQuarterPi = 0.78539816339744830962;

// A source covering the whole range, the extremes included.
std::vector<int16_t> Pattern(uint16_t channels) {
    std::vector<int16_t> samples(kSoundFrames * channels);
    uint32_t state = 12345;
    for (int16_t& s : samples) {
        state = state * 1103515245u + 12345u;
        s = static_cast<int16_t>(state >> 16);
    }
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

// The pan law as the header states it: the near channel untouched, the far one
// scaled by 1 - |pan| (stereo source) or sqrt(2) sin((1 - |pan|) pi / 4) (mono).
std::pair<float, float> PanLaw(float pan, uint16_t sourceChannels) {
    const double size = std::fabs(pan);
    const double far = sourceChannels == 2
                           ? 1.0 - size
                           : std::min(1.0, std::sqrt(2.0) * std::sin((1.0 - size) * kQuarterPi));
    if (pan == 0.0f) return {1.0f, 1.0f};
    return pan < 0 ? std::pair{1.0f, static_cast<float>(far)}
                   : std::pair{static_cast<float>(far), 1.0f};
}

int16_t Limited(double p) { return static_cast<int16_t>(std::clamp(p, -32767.0, 32767.0)); }

// One sample alone in the mix at this gain: truncated in exact mode (1.0 and
// 0 as they are), rounded to nearest in single precision in high mode.
int16_t Mixed(int16_t s, float gain, int32_t quality) {
    if (quality == VLW_QUALITY_HIGH) return Limited(std::nearbyint(static_cast<float>(s) * gain));
    if (gain == 1.0f) return Limited(s);
    return Limited(std::trunc(std::clamp(s * static_cast<double>(gain), -32767.0, 32767.0)));
}

struct Render {
    testsupport::TempDir dir;
    std::string out = dir.File("out.wav");
    VLW_Engine* engine = nullptr;

    Render(uint16_t channels, int32_t quality) {
        setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
        engine = VLW_Initialize(kRate, static_cast<uint8_t>(channels), 16, 50);
        unsetenv("VELMORA_DEVICE");
        if (engine) VLW_SetQuality(engine, quality);
    }
    ~Render() {
        if (engine) VLW_Finish(engine);
    }
    // at: the output frame to start on, or -1 for the next block.
    int32_t Play(const std::vector<int16_t>& samples, uint16_t channels, const char* name,
                 uint32_t rate = kRate, int64_t at = -1) {
        const std::string path = dir.File(name);
        testsupport::WriteFile(
            path, testsupport::MakeWav(rate, channels, 16, testsupport::Pcm16(samples)));
        const auto length = static_cast<uint32_t>(path.size());
        return at < 0 ? VLW_PlaySound(engine, length, path.c_str())
                      : VLW_PlaySoundAt(engine, length, path.c_str(), at);
    }
    // Renders the blocks and returns the output's samples.
    std::vector<int16_t> Finish(int blocks = kBlocks) {
        EXPECT_EQ(VLW_RenderBlocks(engine, blocks), blocks);
        VLW_Finish(engine);
        engine = nullptr;
        return testsupport::Samples16(testsupport::ReadWav(out).data);
    }
};

// The output expected for one sound started at the first pass, channel c of
// frame f at gain[c]; silence elsewhere.
std::vector<int16_t> Expected(const std::vector<int16_t>& source, uint16_t sourceChannels,
                              uint16_t outChannels, std::pair<float, float> gains, int32_t quality,
                              size_t outSamples) {
    std::vector<int16_t> want(outSamples, 0);
    if (outSamples < (kFirstPass + kSoundFrames) * outChannels) return {};  // too short a render
    for (size_t f = 0; f < kSoundFrames; ++f) {
        for (uint16_t c = 0; c < outChannels; ++c) {
            const int16_t s = source[f * sourceChannels + (sourceChannels == 2 ? c : 0)];
            want[(kFirstPass + f) * outChannels + c] =
                Mixed(s, c ? gains.second : gains.first, quality);
        }
    }
    return want;
}

struct PanCase {
    const char* what;
    int32_t quality;
    uint16_t sourceChannels, outChannels;
    float volume, pan;
    uint32_t sourceRate = kRate;
    int64_t at = -1;  // a start inside a block, at this output frame
};

TEST(Pan, EachChannelFollowsTheLaw) {
    const PanCase cases[] = {
        {"stereo balance left", VLW_QUALITY_EXACT, 2, 2, 1.0f, -0.5f},
        {"stereo balance right, scaled", VLW_QUALITY_EXACT, 2, 2, 0.3f, 0.3f},
        {"mono law", VLW_QUALITY_EXACT, 1, 2, 1.0f, 0.5f},
        {"mono law, hard left", VLW_QUALITY_EXACT, 1, 2, 0.7f, -1.0f},
        {"stereo balance, high", VLW_QUALITY_HIGH, 2, 2, 0.3f, 0.7f},
        {"mono law, high", VLW_QUALITY_HIGH, 1, 2, 1.0f, -0.25f},
        {"mono output: no pan", VLW_QUALITY_EXACT, 2, 1, 1.0f, 1.0f},
        {"mono output: no pan, high", VLW_QUALITY_HIGH, 1, 1, 0.5f, -1.0f},
        {"mono law, converted", VLW_QUALITY_EXACT, 1, 2, 0.3f, 0.6f, kRate / 2},
        {"stereo balance, converted", VLW_QUALITY_EXACT, 2, 2, 1.0f, -0.9f, kRate / 2},
        {"mono law, converted, started inside a block", VLW_QUALITY_EXACT, 1, 2, 0.3f, -0.6f,
         kRate / 2, kFirstPass + 1001},
    };
    for (const PanCase& c : cases) {
        SCOPED_TRACE(c.what);
        Render render(c.outChannels, c.quality);
        ASSERT_NE(render.engine, nullptr) << VLW_GetLastError();
        const std::vector<int16_t> source = Pattern(c.sourceChannels);
        const int32_t id = render.Play(source, c.sourceChannels, "tone.wav", c.sourceRate, c.at);
        ASSERT_GT(id, 0) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetVolume(render.engine, id, c.volume), 0);
        ASSERT_EQ(VLW_SetPan(render.engine, id, c.pan), 0);
        const std::vector<int16_t> got = render.Finish();

        std::pair<float, float> gains{c.volume, c.volume};
        if (c.outChannels == 2) {
            const auto law = PanLaw(c.pan, c.sourceChannels);
            gains = {c.volume * law.first, c.volume * law.second};
        }
        // An unpanned render at the given volume, as the volume rule mixes it.
        const auto plainAt = [&](float volume) {
            Render plain(c.outChannels, c.quality);
            const int32_t plainId =
                plain.Play(source, c.sourceChannels, "tone.wav", c.sourceRate, c.at);
            EXPECT_EQ(VLW_SetVolume(plain.engine, plainId, volume), 0);
            return plain.Finish();
        };
        if (c.sourceChannels == 2 && c.outChannels == 1) {
            // A stereo source folds to mono: the fold has its own tests, and
            // a full pan on a mono output must leave it as an unpanned render.
            EXPECT_EQ(got, plainAt(c.volume));
            continue;
        }
        if (c.sourceRate != kRate) {
            // The rate stage picks its frames per block: each channel is
            // the unpanned sound's at that channel's gain.
            const std::vector<int16_t> left = plainAt(gains.first), right = plainAt(gains.second);
            std::vector<int16_t> want(got.size());
            for (size_t i = 0; i < want.size() && i < left.size() && i < right.size(); ++i) {
                want[i] = i % 2 ? right[i] : left[i];
            }
            EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](int16_t v) { return v != 0; }));
            EXPECT_EQ(got, want);
            continue;
        }
        EXPECT_EQ(got,
                  Expected(source, c.sourceChannels, c.outChannels, gains, c.quality, got.size()));
    }
}

struct GroupCase {
    const char* what;
    int32_t quality;
    int32_t group;      // the sound's
    float groupVolume;  // of group 5
    float master;
};

TEST(Groups, GroupAndMasterVolumesMultiplyTheSoundsVolume) {
    const GroupCase cases[] = {
        {"group", VLW_QUALITY_EXACT, 5, 0.5f, 1.0f},
        {"group and master", VLW_QUALITY_EXACT, 5, 0.5f, 0.8f},
        {"another group's volume", VLW_QUALITY_EXACT, 0, 0.5f, 0.8f},
        {"group and master, high", VLW_QUALITY_HIGH, 5, 0.25f, 1.7f},
        {"silent group", VLW_QUALITY_HIGH, 5, 0.0f, 1.0f},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.what);
        Render render(2, c.quality);
        ASSERT_NE(render.engine, nullptr) << VLW_GetLastError();
        const std::vector<int16_t> source = Pattern(2);
        const int32_t id = render.Play(source, 2, "tone.wav");
        ASSERT_GT(id, 0) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetVolume(render.engine, id, 0.6f), 0);
        ASSERT_EQ(VLW_SetSoundGroup(render.engine, id, c.group), 0);
        ASSERT_EQ(VLW_SetGroupVolume(render.engine, 5, c.groupVolume), 0);
        ASSERT_EQ(VLW_SetMasterVolume(render.engine, c.master), 0);
        const std::vector<int16_t> got = render.Finish();
        const float factor = (c.group == 5 ? c.groupVolume : 1.0f) * c.master;
        const float gain = factor == 0.0f ? 0.0f : 0.6f * factor;
        EXPECT_EQ(got, Expected(source, 2, 2, {gain, gain}, c.quality, got.size()));
    }
}

// Neutral values change no byte: a scene with every control set to its
// default renders as the same scene that never touched them.
TEST(Controls, NeutralValuesLeaveEveryByte) {
    for (int32_t quality : {VLW_QUALITY_EXACT, VLW_QUALITY_HIGH}) {
        SCOPED_TRACE(quality);
        std::vector<int16_t> renders[2];
        for (int touched = 0; touched < 2; ++touched) {
            Render render(2, quality);
            ASSERT_NE(render.engine, nullptr) << VLW_GetLastError();
            const int32_t stereo = render.Play(Pattern(2), 2, "stereo.wav");
            const int32_t mono = render.Play(Pattern(1), 1, "mono.wav");
            ASSERT_GT(stereo, 0);
            ASSERT_GT(mono, 0);
            VLW_SetVolume(render.engine, mono, 0.3f);
            if (touched) {
                for (int32_t id : {stereo, mono}) {
                    ASSERT_EQ(VLW_SetPan(render.engine, id, 0.0f), 0);
                    ASSERT_EQ(VLW_SetSoundGroup(render.engine, id, 0), 0);
                }
                ASSERT_EQ(VLW_SetGroupVolume(render.engine, 0, 1.0f), 0);
                ASSERT_EQ(VLW_SetMasterVolume(render.engine, 1.0f), 0);
            }
            renders[touched] = render.Finish();
        }
        EXPECT_EQ(renders[0], renders[1]);
    }
}

// In high mode a change moves each sample's gain in a straight line across
// the next block, landing on the new gain on its last frame.
TEST(Controls, HighModeChangesRampPerSample) {
    struct Change {
        const char* what;
        void (*apply)(VLW_Engine*, int32_t id);
        float left, right;  // the gains reached
    };
    const Change changes[] = {
        {"pan", [](VLW_Engine* e, int32_t id) { VLW_SetPan(e, id, 0.5f); }, 0.5f, 1.0f},
        {"group", [](VLW_Engine* e, int32_t) { VLW_SetGroupVolume(e, 0, 0.25f); }, 0.25f, 0.25f},
        {"master", [](VLW_Engine* e, int32_t) { VLW_SetMasterVolume(e, 2.0f); }, 2.0f, 2.0f},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        Render render(2, VLW_QUALITY_HIGH);
        ASSERT_NE(render.engine, nullptr) << VLW_GetLastError();
        const int32_t id =
            render.Play(std::vector<int16_t>(2 * 8 * kBlockFrames, 10000), 2, "dc.wav");
        ASSERT_GT(id, 0);
        ASSERT_EQ(VLW_RenderBlocks(render.engine, 1), 1);  // the sound's first block, at 1.0
        change.apply(render.engine, id);
        const std::vector<int16_t> got = render.Finish(4);
        // The change is mixed in the sound's second block.
        const size_t from = (kFirstPass + kBlockFrames) * 2;
        for (size_t f = 0; f < kBlockFrames; ++f) {
            const float t = static_cast<float>(f + 1) / static_cast<float>(kBlockFrames);
            const auto ramp = [&](float to) {
                return f + 1 == kBlockFrames ? to : 1.0f * (1.0f - t) + to * t;
            };
            ASSERT_EQ(got[from + 2 * f], Mixed(10000, ramp(change.left), VLW_QUALITY_HIGH)) << f;
            ASSERT_EQ(got[from + 2 * f + 1], Mixed(10000, ramp(change.right), VLW_QUALITY_HIGH))
                << f;
        }
        EXPECT_EQ(got[from + 2 * kBlockFrames], Mixed(10000, change.left, VLW_QUALITY_HIGH));
    }
}

TEST(Groups, PauseResumeAndStopActOnTheGroupOnly) {
    Render render(2, VLW_QUALITY_EXACT);
    ASSERT_NE(render.engine, nullptr) << VLW_GetLastError();
    const std::vector<int16_t> samples(2 * 20 * kBlockFrames, 1000);
    const int32_t inGroup = render.Play(samples, 2, "a.wav");
    const int32_t other = render.Play(samples, 2, "b.wav");
    ASSERT_EQ(VLW_SetSoundGroup(render.engine, inGroup, 7), 0);

    ASSERT_EQ(VLW_PauseGroup(render.engine, 7), 0);
    EXPECT_EQ(VLW_GetSoundState(render.engine, inGroup), VLW_SOUND_PAUSED);
    EXPECT_EQ(VLW_GetSoundState(render.engine, other), VLW_SOUND_PLAYING);
    ASSERT_EQ(VLW_RenderBlocks(render.engine, 1), 1);
    EXPECT_EQ(VLW_TellSound(render.engine, inGroup), 0);  // held where it was
    ASSERT_EQ(VLW_ResumeGroup(render.engine, 7), 0);
    EXPECT_EQ(VLW_GetSoundState(render.engine, inGroup), VLW_SOUND_PLAYING);

    ASSERT_EQ(VLW_StopGroup(render.engine, 7), 0);
    ASSERT_EQ(VLW_RenderBlocks(render.engine, 1), 1);
    EXPECT_EQ(VLW_GetSoundState(render.engine, inGroup), VLW_SOUND_NONE);
    EXPECT_EQ(VLW_GetSoundState(render.engine, other), VLW_SOUND_PLAYING);
    std::vector<VLW_Event> ended;
    VLW_Event event{};
    while (VLW_PollEvent(render.engine, &event) == 1) {
        if (event.type == VLW_EVENT_SOUND_ENDED) ended.push_back(event);
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].soundId, inGroup);
    EXPECT_EQ(ended[0].detail, VLW_END_STOPPED);
}

TEST(Controls, ValuesOutsideTheirRangeAreRefused) {
    Render render(2, VLW_QUALITY_EXACT);
    ASSERT_NE(render.engine, nullptr) << VLW_GetLastError();
    VLW_Engine* e = render.engine;
    const int32_t id = render.Play(Pattern(2), 2, "tone.wav");
    ASSERT_GT(id, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Refusal {
        std::function<int32_t()> call;
        const char* message;
    };
    const Refusal refusals[] = {
        {[&] { return VLW_SetPan(e, id, 1.5f); }, "Invalid pan: 1.5 (-1 to 1)"},
        {[&] { return VLW_SetPan(e, id, -1.01f); }, "Invalid pan: -1.00999999 (-1 to 1)"},
        {[&] { return VLW_SetPan(e, id, nan); }, "Invalid pan: nan (-1 to 1)"},
        {[&] { return VLW_SetPan(e, id + 100, 0.5f); }, "Invalid Sound-Id"},
        {[&] { return VLW_SetSoundGroup(e, id, 32); }, "Invalid group: 32 (0 to 31)"},
        {[&] { return VLW_SetSoundGroup(e, id, -1); }, "Invalid group: -1 (0 to 31)"},
        {[&] { return VLW_SetSoundGroup(e, id + 100, 1); }, "Invalid Sound-Id"},
        {[&] { return VLW_SetGroupVolume(e, 0, -0.5f); }, "Invalid volume: -0.5 (0 or more)"},
        {[&] { return VLW_SetGroupVolume(e, 0, nan); }, "Invalid volume: nan (0 or more)"},
        {[&] { return VLW_SetGroupVolume(e, 32, 1.0f); }, "Invalid group: 32 (0 to 31)"},
        {[&] { return VLW_SetMasterVolume(e, inf); }, "Invalid volume: inf (0 or more)"},
        {[&] { return VLW_PauseGroup(e, 40); }, "Invalid group: 40 (0 to 31)"},
        {[&] { return VLW_ResumeGroup(e, -2); }, "Invalid group: -2 (0 to 31)"},
        {[&] { return VLW_StopGroup(e, 32); }, "Invalid group: 32 (0 to 31)"},
        {[&] { return VLW_SetPan(nullptr, id, 0.0f); }, "Invalid engine handle"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.call(), -1) << r.message;
        EXPECT_STREQ(VLW_GetLastError(), r.message);
    }
    // The sound is as it was.
    EXPECT_EQ(VLW_GetSoundState(e, id), VLW_SOUND_PLAYING);
}

}  // namespace
