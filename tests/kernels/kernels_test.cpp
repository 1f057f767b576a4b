// The optimised mixing loops against a plain reference of the sample rules,
// on every dispatch path the processor runs, and whole mixing passes of the
// optimised paths against the plain one.

#include "velmora/kernels/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mix_harness.h"
#include "velmora/resampler.h"

namespace {

namespace kernels = velmora::kernels;
using kernels::Path;
using testsupport::Bytes;

// ---- The reference: one sample at a time, straight from the rules ----

int Truncated(double p, double low, double high) {
    // The limits come before the cast, since converting a double outside the range of int is
    // undefined. The cast then drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. NaN
    // would come out as low, so callers deal with it first.
    return static_cast<int>(std::min(high, std::max(low, p)));
}

// At exactly 1.0 the sample passes unlimited, so -32768 stays -32768 until the sum is clamped.
// Otherwise the product is limited to 32767 either way and truncated: -5 at 0.3 is about -1.5 and
// gives -1. A 16-bit integer times a float fits a double exactly, so nothing is rounded before the
// truncation.
int Scaled16(int x, float volume) {
    if (volume == 1.0f) return x;
    if (std::isnan(volume)) return 0;
    const double p = x * static_cast<double>(volume);
    if (std::isnan(p)) return 0;  // 0 times an infinite volume
    return Truncated(p, -32767.0, 32767.0);
}

// Silence is 127 here, so the volume scales the distance from 127, and NaN yields 127 rather than
// 0. Truncation is applied after 127 is added back, which rounds downwards on both sides: at 0.5,
// 200 becomes 163.5 and then 163, and 54 becomes 90.5 and then 90.
int Scaled8(int x, float volume) {
    if (volume == 1.0f) return x;
    if (std::isnan(volume)) return 127;
    const double deviation = (x - 127) * static_cast<double>(volume);
    if (std::isnan(deviation)) return 127;
    return Truncated(deviation + 127, 0.0, 255.0);
}

// The sum is formed in int and then clamped, so 30000 + 10000 gives 32767 instead of wrapping. The
// lower limit is -32767, so -32768 does not come out of a mix.
void Reference16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    for (size_t i = 0; i < count; ++i) {
        mix[i] =
            static_cast<int16_t>(std::clamp(mix[i] + Scaled16(block[i], volume), -32767, 32767));
    }
}

// Both levels carry the 127 of silence, so one is taken off again: 200 mixed with 150 gives 223.
// Mixing in silence leaves the mix unchanged.
void Reference8(uint8_t* mix, const uint8_t* block, size_t count, float volume) {
    for (size_t i = 0; i < count; ++i) {
        mix[i] = static_cast<uint8_t>(std::clamp(Scaled8(block[i], volume) + mix[i] - 127, 0, 255));
    }
}

// Mono puts its peak in top[0] and leaves top[1] as PeakLevels starts it. The deviations are ints
// so that the magnitude of -32768, which is 32768, can be held.
kernels::PeakLevels ReferencePeaks(const std::vector<int>& deviations, bool stereo) {
    kernels::PeakLevels levels;
    for (size_t i = 0; i < deviations.size(); ++i) {
        int& top = levels.top[stereo ? i % 2 : 0];
        top = std::max(top, std::abs(deviations[i]));
    }
    return levels;
}

// ---- Cases ----

// Every path this processor runs, each selected in turn; the best is restored.
class EveryPath : public ::testing::TestWithParam<Path> {
protected:
    // SelectPath returns the path now in force, so a different one means that the parameter cannot
    // run here and the case is skipped instead of silently repeating another path.
    void SetUp() override {
        if (kernels::SelectPath(GetParam()) != GetParam()) {
            GTEST_SKIP() << kernels::PathName(GetParam()) << " is not available here";
        }
    }
    // GoogleTest runs this after a skip in SetUp as well, so a refused request does not leave its
    // fallback behind for later tests.
    void TearDown() override { kernels::SelectPath(Path::Avx512); }
};

// Gains at which a fast loop could leave the rule: zeros of both signs, subnormals, the neighbours
// of 1.0, negative, huge, infinite and NaN values, followed by powers of two and random gains from
// 0 to 4.
std::vector<float> Volumes() {
    std::vector<float> volumes = {0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  FLT_MIN / 4,
                                  1.0f,
                                  std::nextafter(1.0f, 0.0f),
                                  std::nextafter(1.0f, 2.0f),
                                  0.3f,
                                  0.7f,
                                  1.5f,
                                  -0.5f,
                                  -1.0f,
                                  3.0e4f,
                                  1.0e30f,
                                  FLT_MAX,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN()};
    // The powers run from 2^-18 to 2^16. At 2^-15 only -32768 still gives a nonzero sample,
    // exactly -1; at 2^-16 its product is -0.5 and everything truncates to 0.
    for (int e = -18; e <= 16; ++e) volumes.push_back(std::ldexp(1.0f, e));
    std::mt19937 random(11);
    std::uniform_real_distribution<float> gain(0.0f, 4.0f);
    for (int i = 0; i < 48; ++i) volumes.push_back(gain(random));
    return volumes;
}

// The hexadecimal form shows the float exactly. With %g alone, 1.0 and its two neighbours would
// all print as 1.
std::string Describe(float volume) {
    char text[64];
    std::snprintf(text, sizeof text, "volume %a (%g)", static_cast<double>(volume),
                  static_cast<double>(volume));
    return text;
}

TEST_P(EveryPath, Mix16MatchesTheReferenceOnEverySample) {
    std::mt19937 random(16);
    std::vector<int16_t> block(65536);
    // Each of the 65536 sample values occurs once. Shuffling then puts unrelated values next to
    // each other, so a mix-up between vector lanes cannot hide among similar neighbours.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i - 32768);
    std::shuffle(block.begin(), block.end(), random);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<int16_t> start(block.size());
    for (int16_t& s : start) s = static_cast<int16_t>(any(random));

    for (float volume : Volumes()) {
        // An odd start and length exercise the unaligned loads and every tail.
        for (size_t offset : {size_t{0}, size_t{3}}) {
            // Offset 3 also stops three samples short of the end, leaving 65530. Whole vectors are
            // compared, so the three samples on either side must stay as they were.
            const size_t count = block.size() - 2 * offset;
            std::vector<int16_t> got = start, want = start;
            kernels::MixScaled16(got.data() + offset, block.data() + offset, count, volume);
            Reference16(want.data() + offset, block.data() + offset, count, volume);
            ASSERT_EQ(got, want) << Describe(volume) << ", offset " << offset;
        }
    }
}

// Unlike the mixing loops, this one scales a block in place, without a second buffer or a sum to
// clamp.
TEST_P(EveryPath, Scale16MatchesTheRuleOnEverySample) {
    std::vector<int16_t> block(65536);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i - 32768);
    for (float volume : Volumes()) {
        std::vector<int16_t> got = block, want = block;
        // The first and the last sample are left out and must keep their values; the loop below
        // skips the same two.
        kernels::Scale16(got.data() + 1, got.size() - 2, volume);
        for (size_t i = 1; i + 1 < want.size(); ++i) {
            // The rule itself, without the mixer's shortcut at 1.0.
            const double p = want[i] * static_cast<double>(volume);
            // Testing the product for NaN covers both a NaN volume and 0 times infinity. At 1.0
            // the limit still applies, so -32768 becomes -32767 here, where Scaled16 would return
            // it unchanged.
            want[i] = static_cast<int16_t>(std::isnan(p) ? 0 : Truncated(p, -32767.0, 32767.0));
        }
        ASSERT_EQ(got, want) << Describe(volume);
    }
}

TEST_P(EveryPath, Mix8MatchesTheReferenceOnEveryByte) {
    std::mt19937 random(8);
    // The index wraps at 256, so each byte value occurs at least 64 times, each time against a
    // random mix byte; the 13 extra bytes make the length uneven.
    std::vector<uint8_t> block(256 * 64 + 13);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    std::shuffle(block.begin(), block.end(), random);
    std::uniform_int_distribution<int> any(0, 255);
    std::vector<uint8_t> start(block.size());
    for (uint8_t& b : start) b = static_cast<uint8_t>(any(random));

    for (float volume : Volumes()) {
        std::vector<uint8_t> got = start, want = start;
        // Starting one byte in makes the addresses odd, and the byte in front must survive in got.
        kernels::MixScaled8(got.data() + 1, block.data() + 1, block.size() - 1, volume);
        Reference8(want.data() + 1, block.data() + 1, block.size() - 1, volume);
        ASSERT_EQ(got, want) << Describe(volume);
    }
}

// Odd counts in stereo end on a left sample without its right one, and a count of zero must report
// the levels that PeakLevels starts with.
TEST_P(EveryPath, PeaksMatchTheReference) {
    std::mt19937 random(3);
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{15}, size_t{33}, size_t{4410}}) {
        for (bool stereo : {false, true}) {
            std::vector<int16_t> wide(count);
            std::vector<uint8_t> narrow(count);
            std::vector<int> wideDeviations(count), narrowDeviations(count);
            // One sample at -32768, whose negation does not fit 16 bits.
            std::uniform_int_distribution<int> spread(-3000, 3000), bytes(60, 200);
            for (size_t i = 0; i < count; ++i) {
                // The extreme sits at count / 2, and its index decides the channel in stereo: 7
                // puts it at 3, on the right, and 33 at 16, on the left. The other samples stay
                // within 3000, so it is that channel's peak.
                wide[i] = static_cast<int16_t>(i == count / 2 ? -32768 : spread(random));
                narrow[i] = static_cast<uint8_t>(bytes(random));
                wideDeviations[i] = wide[i];
                narrowDeviations[i] = narrow[i] - 127;
            }
            // The 16-bit and the 8-bit result are each paired with their reference and go through
            // the same two checks.
            for (auto [got, want] : {std::pair{kernels::MeasurePeaks16(wide.data(), count, stereo),
                                               ReferencePeaks(wideDeviations, stereo)},
                                     std::pair{kernels::MeasurePeaks8(narrow.data(), count, stereo),
                                               ReferencePeaks(narrowDeviations, stereo)}}) {
                EXPECT_EQ(got.top[0], want.top[0]) << count << (stereo ? " stereo" : " mono");
                EXPECT_EQ(got.top[1], want.top[1]) << count << (stereo ? " stereo" : " mono");
            }
        }
    }
}

TEST_P(EveryPath, SpreadRepeatsEachSampleFourTimes) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{9}, size_t{1102}}) {
        Bytes src(2 * count + 1);  // the odd byte after the samples is not read
        // Steps of 7 make neighbouring bytes differ and repeat only after 256 bytes, so a sample
        // copied from the wrong place is likely to show.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
        // Each 2-byte sample becomes 8 bytes. The 8 bytes after them are a guard that has to stay
        // 0xA5.
        Bytes got(8 * count + 8, 0xA5), want = got;
        for (size_t i = 0; i < count; ++i) {
            for (size_t c = 0; c < 4; ++c) std::memcpy(&want[8 * i + 2 * c], &src[2 * i], 2);
        }
        kernels::SpreadHalfRate16(got.data(), src.data(), count);
        EXPECT_EQ(got, want) << count;
    }
}

// Full-scale samples among others, at lengths that end in every tail and one
// long enough to widen the vector counts more than once.
TEST_P(EveryPath, ClipCountsMatchTheRule) {
    std::mt19937 random(5);
    for (size_t count :
         {size_t{0}, size_t{7}, size_t{15}, size_t{17}, size_t{33}, size_t{300001}}) {
        std::vector<int16_t> wide(count);
        std::vector<uint8_t> narrow(count);
        // Magnitudes of 32767 and 32768 count as clipped, 32766 does not. For bytes only 0 and 255
        // count, so 1 and 254 are the near misses.
        const int16_t edges16[] = {-32768, -32767, -32766, 0, 32766, 32767};
        const uint8_t edges8[] = {0, 1, 127, 254, 255};
        // About seven in eight of the 16-bit samples are clipped: three quarters are drawn at full
        // scale outright, and half of the rest. The longest run thus counts some 262500, more than
        // 16 bits hold.
        uint64_t want16 = 0, want8 = 0;
        for (size_t i = 0; i < count; ++i) {
            // Mostly full scale, so a narrow count would overflow if not widened in time.
            wide[i] = random() % 4 ? edges16[random() % 2 ? 1 : 5] : edges16[random() % 6];
            narrow[i] = edges8[random() % 5];
            want16 += std::abs(int{wide[i]}) >= 32767;
            want8 += narrow[i] == 0 || narrow[i] == 255;
        }
        // From an odd start as well, for the unaligned loads.
        for (size_t from : {size_t{0}, size_t{1}}) {
            if (from > count) continue;
            // The totals cover the whole run, so starting one sample in means taking off that
            // first sample's share, which is one if it was clipped and zero otherwise.
            const uint64_t skipped16 = from && count ? std::abs(int{wide[0]}) >= 32767 : 0;
            const uint64_t skipped8 = from && count ? narrow[0] == 0 || narrow[0] == 255 : 0;
            EXPECT_EQ(kernels::CountClipped16(wide.data() + from, count - from), want16 - skipped16)
                << count << " from " << from;
            EXPECT_EQ(kernels::CountClipped8(narrow.data() + from, count - from), want8 - skipped8)
                << count << " from " << from;
        }
    }
}

// The rate stage's frame numbers: the product rounded once in double, limited
// to the last frame; ratios that land exactly on a frame and ones that never do.
TEST_P(EveryPath, PicksMatchTheScalarPositions) {
    // Each row is the source rate and then the output rate. 22050 to 44100 steps by exactly 0.5
    // and picks 0, 0, 1, 1; 96000 to 8000 steps by 12; 1 to 768000 stays on frame 0 at these
    // lengths.
    const uint32_t rates[][2] = {{48000, 44100}, {44100, 48000}, {22050, 44100}, {8000, 44100},
                                 {96000, 8000},  {11025, 7},     {44100, 44099}, {1, 768000}};
    std::mt19937 random(9);
    for (const auto& rate : rates) {
        // The ratio is narrowed to float and widened again, so the step carries the float's
        // rounding. Computing it in double throughout could move a pick that falls close to a
        // frame boundary.
        const double step = static_cast<float>(static_cast<double>(rate[0]) / rate[1]);
        for (size_t outFrames : {size_t{0}, size_t{3}, size_t{9}, size_t{2205}}) {
            for (size_t inFrames : {size_t{1}, size_t{5}, size_t{2400}}) {
                const uint32_t last = static_cast<uint32_t>(inFrames - 1);
                std::vector<uint32_t> want(outFrames);
                for (size_t j = 0; j < outFrames; ++j) {
                    // The position is multiplied out from j instead of adding the step repeatedly,
                    // so errors do not build up. From 48000 to 44100, j = 11 gives 11.97 and picks
                    // frame 11, while j = 12 gives 13.06 and picks 13, skipping 12.
                    const double position = static_cast<double>(j) * step;
                    // With five input frames last is 4, and j = 4 at 4.35 is held there. Comparing
                    // before the cast also keeps large positions from being converted out of
                    // range.
                    want[j] = position < last ? static_cast<uint32_t>(position) : last;
                }
                SCOPED_TRACE(std::to_string(rate[0]) + " to " + std::to_string(rate[1]) + ", " +
                             std::to_string(outFrames) + " from " + std::to_string(inFrames));
                // A run that starts at a later output frame must give the same numbers as that
                // stretch of the full run, so work can be split at any of these points.
                for (size_t first : {size_t{0}, size_t{1}, size_t{5}}) {
                    if (first > outFrames) continue;
                    // The fill is larger than any valid frame number here, so an entry that was
                    // not written stands out.
                    std::vector<uint32_t> got(outFrames - first, 0xFFFFFFFF);
                    kernels::PickPositions(got.data(), first, got.size(), step, last);
                    EXPECT_EQ(got, std::vector<uint32_t>(want.begin() + first, want.end()))
                        << "from " << first;
                }
                Bytes src(4 * inFrames);
                for (uint8_t& b : src) b = static_cast<uint8_t>(random());
                // Four guard bytes follow the output. Frames are four bytes each and are moved
                // whole, whatever samples they hold.
                Bytes got(4 * outFrames + 4, 0xA5), expected = got;
                for (size_t j = 0; j < outFrames; ++j)
                    std::memcpy(&expected[4 * j], &src[4 * want[j]], 4);
                kernels::Pick32(got.data(), src.data(), outFrames, step, last);
                EXPECT_EQ(got, expected);
            }
        }
    }
    // A last frame beyond int32 takes the plain loop and still picks exactly.
    std::vector<uint32_t> got(6);
    // 3000000000 no longer fits a signed 32-bit integer but is still a valid frame. The sixth
    // position, 5000000000, is beyond last and is held at it.
    kernels::PickPositions(got.data(), 0, got.size(), 1.0e9, 0xFFFFFFF0u);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1000000000, 2000000000, 3000000000u, 4000000000u,
                                          0xFFFFFFF0u}));
}

// Interleaved stereo, split into its two channels and joined again.
template <class Sample>
std::vector<Sample> Channel(const std::vector<Sample>& frames, size_t channel) {
    // Starts at the channel's index and takes every second sample, so 0 gives the left channel and
    // 1 the right.
    std::vector<Sample> one;
    for (size_t i = channel; i < frames.size(); i += 2) one.push_back(frames[i]);
    return one;
}

// Takes its length from left, so right must hold at least as many samples.
template <class Sample>
std::vector<Sample> Joined(const std::vector<Sample>& left, const std::vector<Sample>& right) {
    std::vector<Sample> frames;
    for (size_t i = 0; i < left.size(); ++i) {
        frames.push_back(left[i]);
        frames.push_back(right[i]);
    }
    return frames;
}

// A gain per channel mixes each channel exactly as one volume mixes it alone.
TEST_P(EveryPath, PairMixesEachChannelAsItsOwnVolume) {
    std::mt19937 random(21);
    std::uniform_int_distribution<int> any(-32768, 32767);
    // 4099 frames leave three over after groups of eight, so the tail runs as well.
    std::vector<int16_t> block(2 * 4099), start(block.size());
    for (int16_t& s : block) s = static_cast<int16_t>(any(random));
    for (int16_t& s : start) s = static_cast<int16_t>(any(random));
    // Index 0 is a left sample and 3 a right one, so both channels meet the value that has no
    // positive counterpart.
    block[0] = block[3] = -32768;
    std::vector<uint8_t> block8(block.size()), start8(block.size());
    for (size_t i = 0; i < block.size(); ++i) {
        block8[i] = static_cast<uint8_t>(block[i] >> 8);
        start8[i] = static_cast<uint8_t>(start[i] >> 8);
    }
    // All 64 combinations run, including equal gains and each pair in both orders, which would
    // reveal swapped channels.
    const float gains[] = {0.0f,        1.0f, 0.5f,   0.3f,
                           0.70710677f, 1.5f, 3.0e4f, std::numeric_limits<float>::infinity()};
    for (float left : gains) {
        for (float right : gains) {
            SCOPED_TRACE(Describe(left) + " / " + Describe(right));
            std::vector<int16_t> got = start;
            // The length is in samples over both channels, while the single-channel calls below
            // get half of it each.
            kernels::MixScaledPair16(got.data(), block.data(), block.size(), left, right);
            std::vector<int16_t> l = Channel(start, 0), r = Channel(start, 1);
            // The expectation comes from the one-volume kernel on the same path, which
            // Mix16MatchesTheReferenceOnEverySample holds against the reference.
            kernels::MixScaled16(l.data(), Channel(block, 0).data(), l.size(), left);
            kernels::MixScaled16(r.data(), Channel(block, 1).data(), r.size(), right);
            ASSERT_EQ(got, Joined(l, r));

            std::vector<uint8_t> got8 = start8;
            kernels::MixScaledPair8(got8.data(), block8.data(), block8.size(), left, right);
            std::vector<uint8_t> l8 = Channel(start8, 0), r8 = Channel(start8, 1);
            kernels::MixScaled8(l8.data(), Channel(block8, 0).data(), l8.size(), left);
            kernels::MixScaled8(r8.data(), Channel(block8, 1).data(), r8.size(), right);
            ASSERT_EQ(got8, Joined(l8, r8));
        }
    }
}

// Picking and mixing in one pass: each channel of each picked frame mixed as
// the reference mixes it at that channel's gain, for ratios that skip and
// repeat frames, runs that end on the last frame, inside a vector step or
// past it, and gains that do and do not need the limit.
TEST_P(EveryPath, PickedFramesMixAsThePickedBlockWould) {
    // The steps skip frames (1.088, 1.25, 12) or repeat them (0.5, 0.18, 0.8). Except for 0.8 they
    // are built from rates and rounded to float, as in PicksMatchTheScalarPositions.
    const double steps[] = {static_cast<float>(48000.0 / 44100),
                            static_cast<float>(static_cast<float>(44100.0 / 44100) * 1.25f),
                            static_cast<float>(22050.0 / 44100),
                            static_cast<float>(8000.0 / 44100),
                            static_cast<float>(96000.0 / 8000),
                            0.8f};
    const float inf = std::numeric_limits<float>::infinity();
    // The columns are left and right. The last rows lie around 2^-15, where -32768 scales to
    // exactly -1; at the next float below it, and at 3.0e-5, every sample truncates to 0.
    const float gains[][2] = {{0.3f, 0.3f},
                              {1.0f, 1.0f},
                              {0.3f, 0.15f},
                              {1.5f, 0.5f},
                              {0.0f, 1.0f},
                              {3.0e4f, 1.0f},
                              {inf, 0.3f},
                              {-1.0f, 0.7f},
                              {std::numeric_limits<float>::quiet_NaN(), 0.25f},
                              {std::nextafter(1.0f, 0.0f), 0.5f},
                              {3.0e-5f, 0.7f},
                              {std::ldexp(1.0f, -15), 0.21f},
                              {std::nextafter(std::ldexp(1.0f, -15), 0.0f), 0.0f}};
    std::mt19937 random(23);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (double step : steps) {
        for (size_t outFrames : {size_t{1}, size_t{7}, size_t{8}, size_t{21}, size_t{2205}}) {
            for (size_t inFrames : {size_t{1}, size_t{9}, size_t{2400}}) {
                const auto last = static_cast<uint32_t>(inFrames - 1);
                std::vector<int16_t> src(2 * inFrames), start(2 * outFrames + 2);
                for (int16_t& s : src) s = static_cast<int16_t>(any(random));
                for (int16_t& s : start) s = static_cast<int16_t>(any(random));
                // Output frame 0 picks source frame 0 at any step, so the left channel is sure to
                // mix -32768.
                src[0] = -32768;
                Bytes bytes(4 * inFrames);
                std::memcpy(bytes.data(), src.data(), bytes.size());
                // The frames are picked here once, by the rule of the rate stage, and then reused
                // for each gain pair, since the picks do not depend on the gains.
                std::vector<int16_t> left, right;
                for (size_t j = 0; j < outFrames; ++j) {
                    const double position = static_cast<double>(j) * step;
                    const size_t k = position < last ? static_cast<size_t>(position) : last;
                    left.push_back(src[2 * k]);
                    right.push_back(src[2 * k + 1]);
                }
                for (const auto& gain : gains) {
                    SCOPED_TRACE("step " + std::to_string(step) + ", " + std::to_string(outFrames) +
                                 " from " + std::to_string(inFrames) + ", " + Describe(gain[0]) +
                                 " / " + Describe(gain[1]));
                    // The mix starts one frame in, so the frames around it stay.
                    std::vector<int16_t> got = start;
                    kernels::MixPicked16(got.data() + 2, bytes.data(), outFrames, step, last,
                                         gain[0], gain[1]);
                    // One frame in the interleaved mix is two samples but only one in a split
                    // channel, hence + 2 above and + 1 below. The untouched first frame is
                    // compared too.
                    std::vector<int16_t> l = Channel(start, 0), r = Channel(start, 1);
                    Reference16(l.data() + 1, left.data(), outFrames, gain[0]);
                    Reference16(r.data() + 1, right.data(), outFrames, gain[1]);
                    ASSERT_EQ(got, Joined(l, r));
                }
            }
        }
    }
    // Every sample value, picked in order (a step of 1), at gains of each
    // range the vector forms treat apart.
    std::vector<int16_t> every(65536);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<int16_t>(i - 32768);
    std::shuffle(every.begin(), every.end(), random);
    Bytes bytes(2 * every.size());
    std::memcpy(bytes.data(), every.data(), bytes.size());
    for (const auto& gain : gains) {
        SCOPED_TRACE(Describe(gain[0]) + " / " + Describe(gain[1]));
        std::vector<int16_t> got(every.size(), 0);
        // With a step of 1 and last at 32767, each of the 32768 frames is picked once and in
        // order. The mix starts at zero, so the result is the scaled sample itself, limited to
        // 32767 either way.
        kernels::MixPicked16(got.data(), bytes.data(), every.size() / 2, 1.0,
                             static_cast<uint32_t>(every.size() / 2 - 1), gain[0], gain[1]);
        std::vector<int16_t> l(every.size() / 2, 0), r = l;
        Reference16(l.data(), Channel(every, 0).data(), l.size(), gain[0]);
        Reference16(r.data(), Channel(every, 1).data(), r.size(), gain[1]);
        ASSERT_EQ(got, Joined(l, r));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryPath,
                         ::testing::Values(Path::Plain, Path::Sse2, Path::Avx2, Path::Avx512,
                                           Path::Neon),
                         [](const auto& info) {
                             // GoogleTest appends this to the test's name, so the path names have
                             // to be distinct and made of letters, digits or underscores.
                             return std::string(kernels::PathName(info.param));
                         });

// ---- Whole passes: random sources and formats, every path against plain ----

struct OutputFormat {
    uint32_t rate;
    uint8_t channels;
    uint8_t bits;
    // The length of one mixing pass in bytes. For 44100 Hz stereo at 16 bits, 8820 bytes are 2205
    // frames, or 50 ms.
    uint32_t blockBytes;
};

// A few passes of a scene of random sources, as the mix harness plays them.
Bytes RenderScene(const OutputFormat& out, const std::vector<std::string>& files,
                  const std::vector<float>& volumes) {
    // A new harness for each call starts the sources from their beginning, so two renderings
    // differ only by the path in force.
    testsupport::MixHarness harness(out.rate, out.channels, out.bits, out.blockBytes);
    for (size_t i = 0; i < files.size(); ++i) {
        Velmora_Filer* source = harness.Find(harness.Play(files[i]));
        // A file that yields no source is passed over and the others still play; both renderings
        // being compared would treat it alike.
        if (source) source->SetVolume(volumes[i]);
    }
    Bytes all;
    for (int pass = 0; pass < 4; ++pass) {
        Bytes block = harness.Pass();
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

TEST(KernelPasses, EveryPathMixesTheSameBytesAsThePlainLoops) {
    testsupport::TempDir dir;
    std::mt19937 random(2024);
    const uint32_t rates[] = {11025, 22050, 44100, 48000};
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        const uint32_t rate = rates[random() % 4];
        const auto channels = static_cast<uint16_t>(1 + random() % 2);
        const auto bits = static_cast<uint16_t>(random() % 2 ? 16 : 8);
        // A fifth of a second of audio. Four passes of 50 ms just cover it, while the 11025 Hz
        // output's 1103-byte blocks last 100 ms each and run past the end of the sources.
        Bytes pcm(size_t{rate} / 5 * channels * bits / 8);
        for (uint8_t& b : pcm) b = static_cast<uint8_t>(random());
        files.push_back(dir.File("v" + std::to_string(i) + ".wav"));
        testsupport::WriteFile(files.back(), testsupport::MakeWav(rate, channels, bits, pcm));
    }
    // The last gain is subnormal, below the smallest normal float. The 7 in the draw below is the
    // length of this list.
    const float pick[] = {1.0f, 0.3f, 0.25f, 0.0f, 2.5f, 0.999f, std::ldexp(1.0f, -130)};
    std::vector<float> volumes;
    for (size_t i = 0; i < files.size(); ++i) volumes.push_back(pick[random() % 7]);

    const OutputFormat formats[] = {
        {44100, 2, 16, 8820}, {22050, 1, 16, 2206}, {48000, 2, 8, 4800}, {11025, 1, 8, 1103}};
    for (const OutputFormat& out : formats) {
        // The plain rendering comes first for each format and is what the other paths are compared
        // with, byte for byte.
        kernels::SelectPath(Path::Plain);
        const Bytes plain = RenderScene(out, files, volumes);
        for (Path path : {Path::Sse2, Path::Avx2, Path::Avx512, Path::Neon}) {
            if (kernels::SelectPath(path) != path) continue;
            EXPECT_EQ(RenderScene(out, files, volumes), plain)
                << kernels::PathName(path) << " at " << out.rate << " Hz, " << int{out.channels}
                << " channels, " << int{out.bits} << " bits";
        }
    }
    kernels::SelectPath(Path::Avx512);
}

// Sources the converter only copies (mono spread to stereo, frames picked)
// are scaled before their conversion, on fewer samples: the bytes must be
// those of scaling the converted block.
TEST(KernelPasses, ConvertedSourcesMixAsIfScaledAfterConversion) {
    testsupport::TempDir dir;
    struct Source {
        uint32_t rate;
        uint16_t channels;
    } sources[] = {{22050, 1}, {11025, 2}, {48000, 1}, {44100, 1},
                   {32000, 2}, {48000, 2}, {96000, 1}};
    const float volumes[] = {0.3f, 0.25f, 2.5f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 random(7);
    for (const Source& src : sources) {
        Bytes pcm(size_t{src.rate} / 10 * src.channels * 2);
        for (uint8_t& b : pcm) b = static_cast<uint8_t>(random());
        // The name holds only the rate, so the stereo source at 48000 Hz overwrites the mono one.
        // That works because each source is finished with before the next file is written.
        const std::string path = dir.File("s" + std::to_string(src.rate) + ".wav");
        testsupport::WriteFile(path, testsupport::MakeWav(src.rate, src.channels, 16, pcm));
        for (float volume : volumes) {
            // A new harness per volume, so each pass starts at the first frame of the file and
            // mixes into an empty block.
            testsupport::MixHarness h(44100, 2, 16, 8820);
            h.Find(h.Play(path))->SetVolume(volume);
            const std::vector<int16_t> got = testsupport::Samples16(h.Pass());

            const size_t frameBytes = size_t{src.channels} * 2;
            // The source bytes that one 50 ms pass uses. Dividing before multiplying by the frame
            // size keeps whole frames: at 22050 Hz mono, 1102.5 frames become 1102, or 2204 bytes.
            const size_t n = size_t{2205} * src.rate / 44100 * frameBytes;
            // Zeroed first, so any part the converter does not fill counts as silence.
            Bytes converted(8820, 0);
            Velmora_Resampler converter;
            converter.Resample(converted.data(), 8820, pcm.data(), static_cast<uint32_t>(n),
                               src.rate, 16, static_cast<uint8_t>(src.channels));
            std::vector<int16_t> want(4410, 0);
            const std::vector<int16_t> samples = testsupport::Samples16(converted);
            // The expected order is to convert at full volume and then scale, mixing into silence.
            // Both orders can agree because copying a sample before or after truncating its
            // product gives the same value.
            Reference16(want.data(), samples.data(), want.size(), volume);
            EXPECT_EQ(got, want) << src.rate << " Hz, " << src.channels << " channels, "
                                 << Describe(volume);
        }
    }
}

}  // namespace
