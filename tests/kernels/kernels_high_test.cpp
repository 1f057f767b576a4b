// The high mode's sum loops: their vector bodies and plain tails add exactly
// what the per-sample product gives, at every length and gain kind.

#include "velmora/kernels/kernels_high.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "velmora/kernels/kernels.h"

namespace {

namespace kernels = velmora::kernels;

// Each loop is judged the same way: got goes through the kernel, want adds Product one sample at a
// time to the same starting sums, and the two must agree exactly. The generator's seed is fixed,
// so a failing case comes back with the same values on the next run.
TEST(HighKernels, AddWhatTheProductGives) {
    std::mt19937 random(14);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    // The lengths fall below, on and just past eight, and 37 leaves five over after four groups of
    // eight, so an empty run, a tail alone and a body with a tail all occur.
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 37u}) {
        for (float gain : {1.0f, 0.3f, 0.5f, 3.0e4f, 0.0f}) {
            SCOPED_TRACE(std::to_string(count) + " at " + std::to_string(gain));
            std::vector<int16_t> x(count);
            std::vector<float> f(count);
            for (size_t i = 0; i < count; ++i) {
                x[i] = static_cast<int16_t>(sample(random));
                // At gain 1 a value such as 2.5 lies halfway between two integers and must go to
                // the even one, 2, while 3.5 goes to 4. A loop that rounds halves upwards would
                // differ here.
                f[i] = static_cast<float>(x[i]) + 0.5f;  // ties, to see the rounding
            }
            std::vector<uint8_t> bytes(2 * count);
            // An empty vector's data() may be null, which memcpy must not be given even for zero
            // bytes.
            if (count) std::memcpy(bytes.data(), x.data(), bytes.size());
            // Two sums per input, because the spread loop writes a left and a right one. The loops
            // that write only count sums must leave the second half as it was, which the
            // whole-vector comparison also shows.
            std::vector<int32_t> start(2 * count);
            for (int32_t& s : start) s = sample(random);

            std::vector<int32_t> got = start, want = start;
            // AddSamples16 takes no gain, so it stands in for the scaled loop at exactly 1.0 and
            // must still equal Product at that gain.
            if (gain == 1.0f) {
                kernels::AddSamples16(got.data(), bytes.data(), count);
            } else {
                kernels::AddScaled16(got.data(), bytes.data(), count, gain);
            }
            for (size_t i = 0; i < count; ++i) want[i] += kernels::Product(x[i], gain);
            EXPECT_EQ(got, want);

            got = want = start;
            kernels::AddScaledFloats(got.data(), f.data(), count, gain);
            for (size_t i = 0; i < count; ++i) want[i] += kernels::Product(f[i], gain);
            EXPECT_EQ(got, want);

            got = want = start;
            kernels::AddSpreadFloats(got.data(), f.data(), count, gain);
            for (size_t i = 0; i < count; ++i) {
                want[2 * i] += kernels::Product(f[i], gain);
                want[2 * i + 1] += kernels::Product(f[i], gain);
            }
            EXPECT_EQ(got, want);
        }
    }
    // A gain per channel: left on even samples, right on odd ones.
    for (size_t frames : {0u, 1u, 3u, 4u, 5u, 19u}) {
        // The two gains differ in each pair, so a loop that swaps the channels or uses one gain
        // for both gives other sums.
        for (const auto& gains :
             {std::pair{0.3f, 1.0f}, std::pair{1.0f, 0.0f}, std::pair{0.70710677f, 3.0e4f}}) {
            const auto [left, right] = gains;
            SCOPED_TRACE(std::to_string(frames) + " frames at " + std::to_string(left) + ", " +
                         std::to_string(right));
            const size_t count = 2 * frames;
            std::vector<int16_t> x(count);
            std::vector<float> f(count);
            for (size_t i = 0; i < count; ++i) {
                x[i] = static_cast<int16_t>(sample(random));
                f[i] = static_cast<float>(x[i]) + 0.5f;
            }
            std::vector<uint8_t> bytes(2 * count);
            if (count) std::memcpy(bytes.data(), x.data(), bytes.size());
            std::vector<int32_t> start(count);
            for (int32_t& s : start) s = sample(random);

            std::vector<int32_t> got = start, want = start;
            // This loop takes its length in samples, two per frame, while the two float loops
            // below take frames. Mixing up the units would halve the run or read past the buffers.
            kernels::AddScaledPair16(got.data(), bytes.data(), count, left, right);
            for (size_t i = 0; i < count; ++i)
                want[i] += kernels::Product(x[i], i % 2 ? right : left);
            EXPECT_EQ(got, want);

            got = want = start;
            // Spreading reads one value per frame, so only the first half of f is used here. The
            // interleaved loop after it reads all of f.
            kernels::AddSpreadPairFloats(got.data(), f.data(), frames, left, right);
            for (size_t i = 0; i < frames; ++i) {
                want[2 * i] += kernels::Product(f[i], left);
                want[2 * i + 1] += kernels::Product(f[i], right);
            }
            EXPECT_EQ(got, want);

            got = want = start;
            kernels::AddScaledPairFloats(got.data(), f.data(), frames, left, right);
            for (size_t i = 0; i < count; ++i)
                want[i] += kernels::Product(f[i], i % 2 ? right : left);
            EXPECT_EQ(got, want);
        }
    }
    // Products beyond full scale are held, not wrapped.
    EXPECT_EQ(kernels::Product(32767.0f, 1.0e9f), 1048576);
    // The limit is the same on both sides, 2 to the 20th. Unlimited, this product would be about
    // -3.3e13, far outside a 32-bit sum.
    EXPECT_EQ(kernels::Product(-32768.0f, 1.0e9f), -1048576);
    EXPECT_EQ(kernels::Product(2.5f, 1.0f), 2);  // ties to even
}

// The saturation into the output block against the rules written out with
// 64-bit arithmetic, from sums at and past every limit; the sum is left at zero.
TEST(HighKernels, SaturateAsTheRulesSay) {
    std::mt19937 random(15);
    // The values sit on both sides of each change in the result. For 8 bits, 127 gives (127 + 128)
    // >> 8 = 0 and so level 128, while 128 gives level 129; 32639 reaches 255 by itself and 32640
    // would be 256 without the clamp.
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -(1 << 24), -32768, -32767, -129,
                             -128,      -127,          -1,         0,      1,      127,
                             128,       32639,         32640,      32767,  32768,  INT32_MAX};
    std::uniform_int_distribution<int32_t> any(-70000, 70000);
    for (size_t count : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 41u}) {
        std::vector<int32_t> start(count);
        // Odd places take an edge and even ones a moderate sum, so limited and unlimited values
        // lie side by side in one vector. The 18 is the number of entries in edges and must follow
        // it.
        for (size_t i = 0; i < count; ++i) start[i] = i % 2 ? edges[random() % 18] : any(random);
        SCOPED_TRACE(count);

        std::vector<int32_t> sum = start;
        // One element more than the loop may write; its 99 has to survive.
        std::vector<int16_t> wide(count + 1, 99);
        kernels::SaturateSum16(wide.data(), sum.data(), count);
        std::vector<uint8_t> narrow(count + 1, 99);
        // The 8-bit loop needs its own copy, because the 16-bit call has already zeroed sum.
        std::vector<int32_t> sum8 = start;
        kernels::SaturateSum8(narrow.data(), sum8.data(), count);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(wide[i], std::clamp(start[i], -32767, 32767)) << start[i];
            // Adding 128 before the shift rounds to the nearest multiple of 256, and the final 128
            // is the middle level of unsigned bytes. In 32 bits, INT32_MAX + 128 would overflow,
            // hence the wider type.
            const int64_t level = ((int64_t{start[i]} + 128) >> 8) + 128;
            EXPECT_EQ(narrow[i], std::clamp<int64_t>(level, 0, 255)) << start[i];
        }
        EXPECT_EQ(wide[count], 99);
        EXPECT_EQ(narrow[count], 99);
        EXPECT_EQ(sum, std::vector<int32_t>(count, 0));
        EXPECT_EQ(sum8, std::vector<int32_t>(count, 0));
    }
}

// The variable-rate converter's filter loops: every vector path gives the
// plain path's floats bit for bit, mono and stereo, at lengths of one vector
// and many; the plain gather is the sum written out here.
TEST(HighKernels, FilterLoopsOnEveryPathAsThePlainOne) {
    using kernels::Path;
    std::mt19937 random(16);
    std::uniform_real_distribution<float> any(-1.0f, 1.0f);
    // The weight of tap k is value[k] + fraction * slope[k], applied to x0 for the first channel
    // and x1 for the second. The arrays hold 128 entries, the longest filter below.
    std::vector<float> value(128), slope(128), x0(128), x1(128);
    for (size_t i = 0; i < value.size(); ++i) {
        value[i] = any(random), slope[i] = any(random) * 1e-3f;
        x0[i] = any(random) * 32768, x1[i] = any(random) * 32768;
    }
    // Kept because the path is a process-wide choice that this test changes repeatedly; it is put
    // back at the end. The checks between are EXPECTs, which do not return early and skip that.
    const Path best = kernels::ActivePath();
    for (const size_t taps : {size_t{8}, size_t{16}, size_t{72}, size_t{128}}) {
        for (const float fraction : {0.0f, 0.25f, 0.9999847f}) {
            for (const bool stereo : {false, true}) {
                SCOPED_TRACE(std::to_string(taps) + " taps at " + std::to_string(fraction) +
                             (stereo ? ", stereo" : ", mono"));
                // A null second channel is how the loops are told the input is mono.
                const float* second = stereo ? x1.data() : nullptr;
                kernels::SelectPath(Path::Plain);
                const kernels::FilterLoops plain = kernels::ChosenFilterLoops();
                float want[2] = {0, 0};
                plain.phase(want, x0.data(), second, value.data(), slope.data(), fraction, taps);
                // Summed in double, so it can differ from the float loop in the last digits. The
                // tolerance is one part in ten thousand, with a floor of 1e-4 for sums near zero.
                double direct = 0;
                for (size_t k = 0; k < taps; ++k)
                    direct += double(value[k] + fraction * slope[k]) * x0[k];
                EXPECT_NEAR(want[0], direct, 1e-4 * std::max(1.0, std::abs(direct)));
                // spread adds the weighted sample into its buffers in place, so it works on copies
                // and the inputs stay intact for the other paths.
                std::vector<float> spread0(x0), spread1(x1);
                plain.spread(spread0.data(), stereo ? spread1.data() : nullptr, 0.3f, -7.0f,
                             value.data(), slope.data(), fraction, taps);
                // A single tap is one weight times 0.3 added to the old value, with no sum over
                // taps whose order could matter, so it is compared exactly.
                EXPECT_EQ(spread0[taps / 2],
                          x0[taps / 2] + (value[taps / 2] + fraction * slope[taps / 2]) * 0.3f);
                for (const Path path :
                     {Path::Plain, Path::Sse2, Path::Avx2, Path::Avx512, Path::Neon}) {
                    // SelectPath returns the path it really set; another value means that the
                    // processor cannot run the requested one.
                    if (kernels::SelectPath(path) != path) continue;
                    const kernels::FilterLoops loops = kernels::ChosenFilterLoops();
                    float got[2] = {0, 0};
                    loops.phase(got, x0.data(), second, value.data(), slope.data(), fraction, taps);
                    EXPECT_EQ(got[0], want[0]) << kernels::PathName(path);
                    EXPECT_EQ(got[1], want[1]) << kernels::PathName(path);
                    std::vector<float> got0(x0), got1(x1);
                    loops.spread(got0.data(), stereo ? got1.data() : nullptr, 0.3f, -7.0f,
                                 value.data(), slope.data(), fraction, taps);
                    // All 128 entries are compared, so with fewer taps a write beyond them shows
                    // too.
                    EXPECT_EQ(got0, spread0) << kernels::PathName(path) << " spread";
                    EXPECT_EQ(got1, spread1) << kernels::PathName(path) << " spread";
                }
            }
        }
    }
    kernels::SelectPath(best);
}

}  // namespace
