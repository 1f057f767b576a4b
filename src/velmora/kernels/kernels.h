#pragma once
// The mixer's per-sample loops: scale a block by a volume and add it into the
// mix with saturation in one pass, measure the mix's peaks and count its
// clipped samples, and pick the frames of the rate stage. Each has a plain
// form and, on x86, SSE2 and AVX2 forms (and AVX-512 ones of the scaled
// mixes) chosen once at run time, on arm64 a NEON form; every form gives the
// same bytes as the plain one.

#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

enum class Path { Plain, Sse2, Avx2, Neon, Avx512 };

// The best path this processor runs (AVX-512, AVX2 or SSE2 on x86, NEON on
// arm64), unless VELMORA_KERNELS ("plain", "sse2", "avx2") asked for a lesser
// one when the process started.
Path ActivePath();
// Forces a path (one the processor lacks falls back to the best it has);
// returns the path now used. For tests and benchmarks; not during a mix.
Path SelectPath(Path wanted);
const char* PathName(Path path);

// mix[i] = limit(mix[i] + scaled(block[i]), -32767, 32767) for i < count,
// where scaled is ScaleVolume16's rule, or the sample itself at volume 1.0.
void MixScaled16(int16_t* mix, const int16_t* block, size_t count, float volume);
// mix[i] = AddSample8(scaled(block[i]), mix[i]) for i < count, where scaled is
// ScaleVolume8's rule, or the byte itself at volume 1.0.
void MixScaled8(uint8_t* mix, const uint8_t* block, size_t count, float volume);

// Interleaved stereo with a volume per channel: samples at even indices as
// MixScaled16 (or MixScaled8) mixes them at left, odd ones at right. mix and
// block start on a frame.
void MixScaledPair16(int16_t* mix, const int16_t* block, size_t count, float left, float right);
void MixScaledPair8(uint8_t* mix, const uint8_t* block, size_t count, float left, float right);

// In place, ScaleVolume16's rule exactly.
void Scale16(int16_t* samples, size_t count, float volume);

// Mono to stereo at twice the rate: each of count samples becomes two frames
// of itself, so dst receives 4 * count samples. Byte blocks of any alignment.
void SpreadHalfRate16(uint8_t* dst, const uint8_t* src, size_t count);
void SpreadHalfRate8(uint8_t* dst, const uint8_t* src, size_t count);

// Largest deviation from the zero level (0 for 16-bit samples, 127 for 8-bit)
// per channel; with one channel, top[1] is 0.
struct PeakLevels {
    int top[2] = {0, 0};
};
PeakLevels MeasurePeaks16(const int16_t* samples, size_t count, bool stereo);
PeakLevels MeasurePeaks8(const uint8_t* samples, size_t count, bool stereo);

// Samples at full scale, where the mix saturates: |s| >= 32767 for 16-bit
// samples, 0 or 255 for 8-bit ones.
uint64_t CountClipped16(const int16_t* samples, size_t count);
uint64_t CountClipped8(const uint8_t* samples, size_t count);

// The rate stage's pick: frame j of the output is input frame
// min(floor(j * step), last), the product rounded once in double precision
// (step positive and finite).
// PickPositions writes those frame numbers for j = first .. first + count - 1;
// Pick32 copies 4-byte frames (16-bit stereo) for j = 0 .. count - 1.
void PickPositions(uint32_t* frames, size_t first, size_t count, double step, uint32_t last);
void Pick32(uint8_t* dst, const uint8_t* src, size_t count, double step, uint32_t last);
// Pick32 and MixScaledPair16 in one pass, without the picked block: count
// 16-bit stereo frames picked from src as Pick32 picks them are mixed into mix
// (count frames, from its first), each channel at its own gain. The same
// bytes as picking into a block and mixing that block.
void MixPicked16(int16_t* mix, const uint8_t* src, size_t count, double step, uint32_t last,
                 float left, float right);

}  // namespace velmora::kernels
