#pragma once
// The high mode's band-limited rate converter for one source. A fixed-ratio
// one is libsoxr's in a build with it (band_converter_soxr.cpp); a build
// without it makes none (band_converter_none.cpp), and the mixer converts as
// the exact mode does. CMake picks the file. A variable one, for a pitched
// voice, is our own (variable_converter.h) in every build.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/pitch.h"

class Velmora_BandConverter {
public:
    // Gives the converter up to requested source frames (interleaved floats at
    // 16-bit scale) through *data; the frames given, 0 at the end of input.
    using Pull = size_t (*)(void* state, const void** data, size_t requested);

    // Null when the build has no fixed-ratio one; raises when one cannot be made.
    // chunkFrames: the most frames one pull is asked for. A variable one
    // takes its ratio from SetRatio, up to velmora::kMaxPitch times fromRate / toRate.
    static std::unique_ptr<Velmora_BandConverter> Make(uint32_t fromRate, uint32_t toRate,
                                                       uint16_t channels, Pull pull, void* state,
                                                       uint32_t chunkFrames, bool variable = false);
    virtual ~Velmora_BandConverter() = default;

    // Forgets all input, so converting starts afresh (after the input ended
    // and the source was sought).
    virtual void Restart() = 0;
    // Up to frames converted frames into out; the frames made.
    virtual size_t Output(float* out, size_t frames) = 0;
    // A variable converter's source frames per output frame from now on,
    // reached smoothly over slewFrames output frames (0: at once).
    virtual void SetRatio(double sourcePerOutput, size_t slewFrames) = 0;
};
