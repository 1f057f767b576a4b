// Mono sources into stereo output with a rate change run the channel and the
// rate stage in one pass; the result must be the two stages' bytes exactly.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/test_engine.h"
#include "velmora/kernels/kernels.h"
#include "velmora/resampler.h"

namespace {

using testsupport::Bytes;

// The two stages one after the other: every sample doubled into a frame,
// then output frame j is frame floor(j * step), limited to the last one.
Bytes TwoStages(const Bytes& mono, size_t sampleBytes, uint32_t sourceRate, uint32_t outRate,
                size_t dstLength, uint8_t untouched) {
    Bytes dst(dstLength, untouched);
    const size_t frameBytes = 2 * sampleBytes;
    const size_t inFrames = mono.size() / sampleBytes;
    if (inFrames == 0) return dst;
    const double step = static_cast<float>(static_cast<double>(sourceRate) / outRate);
    for (size_t j = 0; j < dstLength / frameBytes; ++j) {
        size_t k = static_cast<size_t>(static_cast<double>(j) * step);
        if (static_cast<double>(j) * step >= static_cast<double>(inFrames - 1)) k = inFrames - 1;
        for (size_t side = 0; side < 2; ++side) {
            for (size_t b = 0; b < sampleBytes; ++b) {
                dst[j * frameBytes + side * sampleBytes + b] = mono[k * sampleBytes + b];
            }
        }
    }
    return dst;
}

TEST(SpreadRate, MonoIntoStereoGivesTheTwoStagesBytes) {
    std::mt19937 random(441);
    const uint32_t outRate = 44100;
    const uint32_t sourceRates[] = {22050, 11025, 32000, 48000, 88200, 44099};
    for (velmora::kernels::Path path :
         {velmora::kernels::Path::Plain, velmora::kernels::Path::Avx2}) {
        velmora::kernels::SelectPath(path);
        for (uint8_t bits : {uint8_t{16}, uint8_t{8}}) {
            testsupport::TestEngine engine(outRate, 2, bits, 8820);
            Velmora_Resampler converter;
            const size_t sampleBytes = bits / 8;
            for (uint32_t sourceRate : sourceRates) {
                // A full block, a short read, an odd frame count, one sample, none.
                for (size_t samples :
                     {size_t{1102}, size_t{1103}, size_t{517}, size_t{1}, size_t{0}}) {
                    Bytes mono(samples * sampleBytes);
                    for (uint8_t& b : mono) b = static_cast<uint8_t>(random());
                    for (size_t dstLength :
                         {size_t{8820}, size_t{4 * 2205 + 4 * 3}, size_t{4 * 7}}) {
                        Bytes got(dstLength, 0xA5);
                        const uint32_t written = converter.Resample(
                            got.data(), static_cast<uint32_t>(dstLength), mono.data(),
                            static_cast<uint32_t>(mono.size()), sourceRate, bits, 1);
                        const Bytes want =
                            TwoStages(mono, sampleBytes, sourceRate, outRate, dstLength, 0xA5);
                        ASSERT_EQ(got, want) << sourceRate << " Hz, " << int{bits} << " bits, "
                                             << samples << " samples into " << dstLength;
                        EXPECT_EQ(written,
                                  samples ? dstLength / (2 * sampleBytes) * 2 * sampleBytes : 0u);
                    }
                }
            }
        }
    }
    velmora::kernels::SelectPath(velmora::kernels::Path::Avx2);
}

}  // namespace
