#pragma once
// Converts one block of a source's PCM to the engine's output format: width,
// then channels, then rate, each stage only when that property differs.
// Owned by the mixer; audio thread only.

#include <cstdint>
#include <vector>

#include "velmora/core.h"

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

private:
    // Scratch blocks of the width and channel stages, kept between calls so a
    // block costs no allocation once they have grown. Audio thread only.
    std::vector<uint8_t> widthBlock;
    std::vector<uint8_t> channelBlock;
};
