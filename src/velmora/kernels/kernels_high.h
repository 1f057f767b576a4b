#pragma once
// The high-quality mode's per-sample loops: scaled samples added into a
// 32-bit sum, and the sum saturated into the output block. SSE2 forms where
// the compiler targets it (every x86-64), NEON forms on arm64, plain ones
// elsewhere; all round alike, so they give the same sums and bytes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// One source's product is held within this before it is summed: far beyond
// full scale, so the output saturates as it would without the hold, and the
// mixer's sum of 1024 such sources stays within 32 bits.
constexpr float kProductHold = 1048576.0f;

// sample * gain in single precision, held, rounded to nearest (ties to even).
inline int32_t Product(float sample, float gain) {
    const float p = std::clamp(sample * gain, -kProductHold, kProductHold);
    return static_cast<int32_t>(std::nearbyint(p));
}

// sum[i] += x[i] for count 16-bit little-endian samples: a gain of exactly 1.
void AddSamples16(int32_t* sum, const uint8_t* x, size_t count);
// sum[i] += Product(x[i], gain) for count 16-bit little-endian samples.
void AddScaled16(int32_t* sum, const uint8_t* x, size_t count, float gain);
// The same for interleaved stereo with a gain per channel: left for even
// samples, right for odd ones.
void AddScaledPair16(int32_t* sum, const uint8_t* x, size_t count, float left, float right);
// frames stereo float frames, each channel by its own gain.
void AddScaledPairFloats(int32_t* sum, const float* x, size_t frames, float left, float right);
// sum[i] += Product(x[i], gain) for count float samples.
void AddScaledFloats(int32_t* sum, const float* x, size_t count, float gain);
// Mono into stereo: both samples of frame f += Product(x[f], gain).
void AddSpreadFloats(int32_t* sum, const float* x, size_t frames, float gain);

// The same with a gain per output channel.
void AddSpreadPairFloats(int32_t* sum, const float* x, size_t frames, float left, float right);

// out[i] = limit(sum[i], -32767, 32767), then sum[i] = 0 for the next block.
void SaturateSum16(int16_t* out, int32_t* sum, size_t count);
// One output frame of the variable-rate converter: taps (a multiple of 8)
// source samples of each channel, x0 and x1 (null for mono), weighed by
// value[k] + fraction * slope[k] for tap k. out[0] (and out[1]) take the
// weighed sums, tap k summed in lane k % 8 and the lanes combined in one fixed
// order, so every path gives the same floats.
using FilterPhaseLoop = void (*)(float* out, const float* x0, const float* x1, const float* value,
                                 const float* slope, float fraction, size_t taps);
// The same filter turned round: one source frame's samples w0 (and w1)
// spread over taps output sums, sum0[k] += (value[k] + fraction * slope[k]) *
// w0 (sum1 likewise). Each sum on its own, so every path gives the same floats.
using SpreadPhaseLoop = void (*)(float* sum0, float* sum1, float w0, float w1, const float* value,
                                 const float* slope, float fraction, size_t taps);
struct FilterLoops {
    FilterPhaseLoop phase;
    SpreadPhaseLoop spread;
};
// The forms of the path in use (kernels::ActivePath), taken once per block.
FilterLoops ChosenFilterLoops();

// 8-bit output centred on 128, rounded to nearest: out[i] =
// limit(floor((sum[i] + 128) / 256) + 128, 0, 255), then sum[i] = 0.
void SaturateSum8(uint8_t* out, int32_t* sum, size_t count);

}  // namespace velmora::kernels
