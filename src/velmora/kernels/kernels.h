#pragma once
// The mixer's per-sample loops: scale a block by a volume and add it into the
// mix with saturation in one pass, and measure the mix's peaks. Each has a
// plain form and, on x86, SSE2 and AVX2 forms chosen once at run time; every
// form gives the same bytes as the plain one.

#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

enum class Path { Plain, Sse2, Avx2 };

// The best path this processor runs, unless VELMORA_KERNELS ("plain", "sse2")
// asked for a lesser one when the process started.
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

}  // namespace velmora::kernels
