// The high mode's sum loops: their vector bodies and plain tails add exactly
// what the per-sample product gives, at every length and gain kind.

#include "velmora/kernels/kernels_high.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

namespace kernels = velmora::kernels;

TEST(HighKernels, AddWhatTheProductGives) {
    std::mt19937 random(14);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 37u}) {
        for (float gain : {1.0f, 0.3f, 0.5f, 3.0e4f, 0.0f}) {
            SCOPED_TRACE(std::to_string(count) + " at " + std::to_string(gain));
            std::vector<int16_t> x(count);
            std::vector<float> f(count);
            for (size_t i = 0; i < count; ++i) {
                x[i] = static_cast<int16_t>(sample(random));
                f[i] = static_cast<float>(x[i]) + 0.5f;  // ties, to see the rounding
            }
            std::vector<uint8_t> bytes(2 * count);
            if (count) std::memcpy(bytes.data(), x.data(), bytes.size());
            std::vector<int32_t> start(2 * count);
            for (int32_t& s : start) s = sample(random);

            std::vector<int32_t> got = start, want = start;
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
    // Products beyond full scale are held, not wrapped.
    EXPECT_EQ(kernels::Product(32767.0f, 1.0e9f), 1048576);
    EXPECT_EQ(kernels::Product(-32768.0f, 1.0e9f), -1048576);
    EXPECT_EQ(kernels::Product(2.5f, 1.0f), 2);  // ties to even
}

}  // namespace
