#pragma once
// Converts one block of a source's PCM to the engine's output format: width,
// then channels, then rate, each stage only when that property differs.
// Owned by the mixer; audio thread only.

#include <cstdint>
#include <vector>

#include "velmora/core.h"

// The rate stage's source-to-output step: the rate ratio held in single
// precision, multiplied by a pitch other than 1.0 and held in single precision
// again, so every position j * step stays exact in double.
inline double RateStep(uint32_t sourceRate, uint32_t outRate, float pitch) {
    const float step = static_cast<float>(static_cast<double>(sourceRate) / outRate);
    if (pitch == 1.0f) return step;
    return static_cast<float>(static_cast<double>(step) * pitch);
}
// Source frames a span of outFrames output frames reads: outFrames *
// sourceRate / outRate exactly at a pitch of 1.0, times the pitch (floored)
// otherwise.
// Inline: the mixer asks once per source and block.
inline uint64_t SourceFramesFor(uint64_t outFrames, uint32_t sourceRate, uint32_t outRate,
                                float pitch) {
    if (outRate == 0) return 0;
    if (pitch == 1.0f) return outFrames * sourceRate / outRate;
    return static_cast<uint64_t>(static_cast<double>(outFrames) * sourceRate * pitch / outRate);
}
// Output frames that sourceFrames source frames convert to: the inverse, floored.
inline uint64_t OutputFramesFor(uint64_t sourceFrames, uint32_t sourceRate, uint32_t outRate,
                                float pitch) {
    if (sourceRate == 0) return 0;
    if (pitch == 1.0f) return sourceFrames * outRate / sourceRate;
    return static_cast<uint64_t>(static_cast<double>(sourceFrames) * outRate /
                                 (static_cast<double>(sourceRate) * pitch));
}

class Velmora_Resampler final : public Velmora_Object {
public:
    Velmora_Resampler();

    // Converts length bytes of src (sourceRate Hz, sourceBits 8 or 16,
    // sourceChannels 1 or 2) into the output format, from the first byte of dst.
    // Without a rate change, the converted bytes are copied and must fit in
    // dstLength; with one, the whole of dst is filled, whole output frames only.
    // Bytes of dst beyond what is written stay as they were. Returns the bytes written.
    virtual uint32_t Resample(uint8_t* dst, uint32_t dstLength, const uint8_t* src, uint32_t length,
                              uint32_t sourceRate, uint8_t sourceBits, uint8_t sourceChannels);
    // The same at a pitch: a ratio other than 1.0 multiplies the rate
    // stage's step, so the stage runs even at the output's rate.
    uint32_t ResamplePitched(uint8_t* dst, uint32_t dstLength, const uint8_t* src, uint32_t length,
                             uint32_t sourceRate, uint8_t sourceBits, uint8_t sourceChannels,
                             float pitch);

private:
    // Scratch blocks of the width and channel stages, kept between calls so a
    // block costs no allocation once they have grown. Audio thread only.
    std::vector<uint8_t> widthBlock;
    std::vector<uint8_t> channelBlock;
    float pitch = 1.0f;  // set by ResamplePitched for its one call
};
