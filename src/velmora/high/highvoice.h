#pragma once
// One source's state in the high-quality mode: the gain its last block ended
// on (so volume changes ramp per sample), and its band-limited rate converter
// with the input it keeps between blocks. Owned by its source; made on the
// host thread where it can be (a sound's start, a switch to high), used by the
// mixer; all under the engine lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/gains.h"
#include "velmora/high/band_converter.h"

class Velmora_Filer;

// The mixer clamps its sum after this many sources: each adds at most 2^20.
constexpr uint32_t kSourcesPerHold = 1024;

class Velmora_HighVoice {
public:
    // blockFrames: output frames in one block of the engine.
    Velmora_HighVoice(Velmora_Filer& source, uint32_t outRate, uint16_t outChannels,
                      uint32_t blockFrames);
    ~Velmora_HighVoice();
    Velmora_HighVoice(const Velmora_HighVoice&) = delete;
    Velmora_HighVoice& operator=(const Velmora_HighVoice&) = delete;

    // True when this voice was made for the source's present format and the
    // engine's, and for a pitch when it has one: a voice made for another is
    // replaced (a sound's first pitch other than 1.0 thus restarts its
    // conversion once; changes after that are smooth).
    bool Fits(uint32_t outRate, uint16_t outChannels, uint32_t blockFrames) const;
    // False where the rates differ, no pitch is set and no fixed-ratio
    // band-limited converter is built in: the mixer then converts as the
    // exact mode does. A pitched voice always has its variable converter.
    bool Converts() const;

    // Reads the source (loops taken at their exact frame), converts it, and
    // adds frames of it into sum (interleaved output samples at 16-bit scale),
    // each channel's gain moving linearly from the last block's to the one
    // given, reaching it on the last frame. Returns the frames added.
    uint32_t AddInto(int32_t* sum, uint32_t frames, ChannelGains gains);
    // True while the rate converter still holds output of data already read:
    // a source at its end waits for it before it ends.
    bool HoldsOutput() const { return converter && !drained; }
    // Adds a block already in the output format (the exact converter's), with
    // the same gain ramp.
    void AddConverted(int32_t* sum, const uint8_t* block, uint32_t bytes, bool wide,
                      ChannelGains gains);

private:
    static size_t FeedConverter(void* state, const void** data, size_t requested);
    // Moves a variable converter to the source's pitch, over one block.
    void FollowPitch();
    double SourcePerOutput(float pitch) const;
    // Reads up to frames source frames; their bytes (the source's own where
    // they lie in memory, else `raw`), whole set to the whole frames read.
    const uint8_t* ReadRaw(uint32_t frames, uint32_t& whole);
    // The same, then into `in` as floats.
    uint32_t ReadFrames(uint32_t frames);
    void AddFloats(int32_t* sum, const float* frames, uint32_t count, uint16_t channels,
                   ChannelGains gains);
    // The same with gains that differ between the channels or move.
    void AddFloatsApart(int32_t* sum, const float* frames, uint32_t count, uint16_t channels,
                        ChannelGains from, ChannelGains to);

    Velmora_Filer& source;
    uint32_t outRate;
    uint16_t outChannels;
    uint32_t blockFrames;
    uint32_t sourceRate;
    uint16_t sourceChannels;
    uint16_t sourceBits;
    uint32_t inCapacity;       // source frames the input block holds
    std::vector<uint8_t> raw;  // source bytes as read
    std::vector<float> in;     // source frames as floats at 16-bit scale
    std::vector<float> out;    // converted frames, source channel count
    // The band-limited converter; null at the same rate or in a build without one.
    std::unique_ptr<Velmora_BandConverter> converter;
    // Made for a pitch: the converter (when there is one) is variable, its
    // ratio the source's pitch as last set.
    bool pitched = false;
    float ratioPitch = 1.0f;
    bool inputEnded = false;  // the converter was told the input had ended
    bool drained = false;     // it holds nothing more: all it was fed has come out
    uint64_t fedFrames = 0;   // source frames given to the converter since its start
    uint64_t madeFrames = 0;  // frames it made from them
    bool started = false;     // a block has been added: gain holds its last value
    ChannelGains gain;
};
