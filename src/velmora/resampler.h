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
double RateStep(uint32_t sourceRate, uint32_t outRate, float pitch);
// Source frames a span of outFrames output frames reads: outFrames *
// sourceRate / outRate exactly at a pitch of 1.0, times the pitch (floored)
// otherwise.
uint64_t SourceFramesFor(uint64_t outFrames, uint32_t sourceRate, uint32_t outRate, float pitch);
// Output frames that sourceFrames source frames convert to: the inverse, floored.
uint64_t OutputFramesFor(uint64_t sourceFrames, uint32_t sourceRate, uint32_t outRate, float pitch);

class Velmora_Resampler final : public Velmora_Object {
public:
    Velmora_Resampler();

    // Converts length bytes of src (sourceRate Hz, sourceBits 8 or 16,
    // sourceChannels 1 or 2) into the output format, from the first byte of dst.
    // Without a rate change, the converted bytes are copied and must fit in
    // dstLength; with one, the whole of dst is filled, whole output frames only.
    // Bytes of dst beyond what is written stay as they were. Returns the bytes written.
    // A pitch other than 1.0 multiplies the rate stage's step, so the stage
    // runs even at the output's rate.
    virtual uint32_t Resample(uint8_t* dst, uint32_t dstLength, const uint8_t* src, uint32_t length,
                              uint32_t sourceRate, uint8_t sourceBits, uint8_t sourceChannels,
                              float pitch = 1.0f);

private:
    // Scratch blocks of the width and channel stages, kept between calls so a
    // block costs no allocation once they have grown. Audio thread only.
    std::vector<uint8_t> widthBlock;
    std::vector<uint8_t> channelBlock;
};
