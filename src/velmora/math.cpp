#include "velmora/math.h"

#include <algorithm>
#include <cmath>

#include "velmora/sample_limits.h"

namespace {

constexpr double kLimit16 = velmora::kMax16;
constexpr int kMid8 = velmora::kMixerZero8;

// Truncates toward zero and limits to [low, high]; NaN (a zero-level sample
// times an infinite volume) counts as zero.
inline int TruncateLimited(double p, double low, double high, int zero) {
    if (std::isnan(p)) return zero;
    if (p <= low) return static_cast<int>(low);
    if (p >= high) return static_cast<int>(high);
    return static_cast<int>(p);
}

}  // namespace

int16_t AddSample16(int16_t a, int16_t b) {
    int s = a + b;
    if (s > velmora::kMax16) return velmora::kMax16;
    if (s < velmora::kMin16) return velmora::kMin16;
    return static_cast<int16_t>(s);
}

uint8_t AddSample8(uint8_t a, uint8_t b) {
    int s = a + b - kMid8;
    if (s > velmora::kMax8) return velmora::kMax8;
    if (s < 0) return 0;
    return static_cast<uint8_t>(s);
}

void ScaleVolume16(int16_t* samples, size_t count, float volume) {
    if (std::isnan(volume)) {
        for (size_t i = 0; i < count; ++i) samples[i] = 0;
        return;
    }
    const double v = volume;
    if (std::isinf(v)) {
        for (size_t i = 0; i < count; ++i) {
            double p = samples[i] * v;
            samples[i] = static_cast<int16_t>(TruncateLimited(p, -kLimit16, kLimit16, 0));
        }
        return;
    }
    // A finite volume gives finite products: limit, then truncate, without
    // branches so the loop vectorizes.
    for (size_t i = 0; i < count; ++i) {
        double p = std::min(kLimit16, std::max(-kLimit16, samples[i] * v));
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(p));
    }
}

void ScaleVolume8(uint8_t* samples, size_t count, float volume) {
    if (std::isnan(volume)) {
        for (size_t i = 0; i < count; ++i) samples[i] = kMid8;
        return;
    }
    const double v = volume;
    for (size_t i = 0; i < count; ++i) {
        double deviation = (samples[i] - kMid8) * v;
        // 0 × infinity: the sample stays at the zero level.
        double p = std::isnan(deviation) ? kMid8 : deviation + kMid8;
        samples[i] = static_cast<uint8_t>(TruncateLimited(p, 0.0, velmora::kMax8, kMid8));
    }
}
