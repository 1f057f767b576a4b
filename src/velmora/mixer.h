#pragma once
// Produces each output block: effects first, then every open source read,
// converted, scaled and added with saturation, then each source's after-block
// step. Audio thread only; the caller holds the engine lock for a whole Mix().

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "velmora/core.h"
#include "velmora/gains.h"
#include "velmora/linklist.h"

class Velmora_Filer;
class Velmora_Fx;
class Velmora_Resampler;

// The mixing modes: exact to the engine's original arithmetic, or high quality
// (per-sample volume ramps, loops at their exact frame, band-limited rate
// conversion, a mean channel fold, one saturation of a wide sum).
constexpr int32_t kQualityExact = 0;
constexpr int32_t kQualityHigh = 1;

class Velmora_Mixer : public Velmora_Object, public InstanceLinks<Velmora_Mixer> {
public:
    static InstanceList<Velmora_Mixer>& List();

    Velmora_Mixer();
    ~Velmora_Mixer() override;

    virtual void Clear();
    virtual void MixSource(Velmora_Filer* source);
    // The frames of this pass a source plays, [first, first + count), and
    // whether it stops within the pass; false while it starts in a later one.
    struct Span {
        uint32_t first;
        uint32_t count;
        bool stops;
    };
    bool SpanOf(const Velmora_Filer& source, Span& span) const;
    // Adds count bytes of an output-format block of blockLength bytes, scaled
    // by volume in the same pass; the block itself is left unchanged.
    virtual void MixBlock(const uint8_t* block, uint32_t blockLength, uint32_t count, float volume);
    // The same with a gain per output channel (a panned sound).
    void MixBlock(const uint8_t* block, uint32_t blockLength, uint32_t count, ChannelGains gains) {
        if (gains.Even()) return MixBlock(block, blockLength, count, gains.left);
        MixBlockApart(block, blockLength, count, gains);
    }
    virtual void Mix();
    virtual void CopyTo(uint8_t* dest, uint32_t size) const;

    // The mode of every pass from the next on. Host thread, under the engine
    // lock: the high mode's blocks and every open source's state are made here.
    void SetQuality(int32_t quality);
    // Gives a source its high-quality state when the mode is high; the host
    // thread calls it under the engine lock as a sound starts.
    void PrepareSource(Velmora_Filer& source);
    // Grows the exact pass's blocks for what the source now reads per block
    // (after a pitch change), and in high mode makes the variable converter's
    // filter, so the audio thread need not. Host thread, under the engine lock.
    void ReserveFor(const Velmora_Filer& source);
    void PrepareVariable(const Velmora_Filer& source) const;

    // Peak of the last mixed block on one channel, 0.0 to 1.0. Any thread.
    float Peak(int32_t channel) const;
    // Bytes at the start of the last mixed block that a sound was added to. Any thread.
    uint32_t SoundBytes() const { return soundBytes.load(); }
    // Output samples mixed at full scale since the mixer was made. Any thread.
    uint64_t ClippedSamples() const { return clippedSamples.load(); }

private:
    void RunEffects();
    // Mixes every open source into the block in the mode in force and steps it.
    void MixSources();
    template <bool High>
    void MixSourcesIn();
    void EndOnError(Velmora_Filer* source, const std::exception& e);
    // A source with controls the plain path leaves out: a queued sound
    // waiting for its turn is passed by (or ends, when stopped meanwhile);
    // any other is mixed and stepped, and when it ends the sound queued
    // after it starts on the frame after its last and is mixed in the same
    // pass, and so on down the chain.
    void MixChain(Velmora_Filer* source);
    // One source's pass, true when it ended (and is deleted); a failure
    // raises. MixOne: a controlled source in the exact mode; MixOneHigh:
    // any source in the high mode.
    bool MixOne(Velmora_Filer* source);
    bool MixOneHigh(Velmora_Filer* source);
    // Starts the waiting sound with this id at chainEndBytes; null when none waits.
    Velmora_Filer* StartQueued(int32_t soundId);
    // Output frames of a span of count frames (0: the whole block).
    uint64_t SpanFrames(uint32_t count) const;
    // Source bytes a span of count output frames (0: the whole block) takes:
    // whole source frames covering it, at least one; 0 when a format has no
    // frames. Both mixing modes read this many.
    // Pitched: at the source's pitch; a plain source (not controlled) has none.
    template <bool Pitched = true>
    uint32_t SourceBytesFor(const Velmora_Filer& source, uint32_t count) const;
    // Output bytes that got source bytes of a read of want convert to: the
    // whole span, or for a short read its whole frames at the output rate.
    template <bool Pitched = true>
    uint32_t ConvertedBytes(const Velmora_Filer& source, uint32_t got, uint32_t want,
                            uint32_t count) const;
    // Mixes count output frames of a source from frame first of the block;
    // a count of 0 mixes the whole block.
    void MixSourceSpan(Velmora_Filer* source, uint32_t first, uint32_t count);
    // Pitched: the source may have a pitch; a plain one (not controlled) has none.
    template <bool Pitched>
    void MixSpan(Velmora_Filer* source, uint32_t first, uint32_t count);
    // Converts got bytes of a source into the convert block's first m bytes.
    void Convert(const Velmora_Filer& source, const uint8_t* data, uint32_t got, uint32_t m);
    // The mix of a sound with a pan or a group factor (its gains per channel).
    void MixShaped(Velmora_Filer* source, const uint8_t* data, uint32_t got, uint32_t n,
                   uint32_t count, bool sameFormat);
    void MixBlockApart(const uint8_t* block, uint32_t blockLength, uint32_t count,
                       ChannelGains gains);
    // A shaped mono 16-bit source at half a 16-bit stereo output's rate,
    // mixed from its own samples into m bytes of the block; false, having
    // done nothing, for any other source or block.
    bool MixSpreadHalf(const Velmora_Filer& source, const uint8_t* data, uint32_t got, uint32_t m,
                       ChannelGains gains);
    // A 16-bit stereo source at another rate (or pitched) on a 16-bit stereo
    // output: its frames are picked and mixed in one pass, without the convert
    // block; false (nothing done) for any other, which converts first.
    bool MixPicked(const Velmora_Filer& source, const uint8_t* data, uint32_t got, uint32_t m,
                   ChannelGains gains);
    // The part of count bytes from mixOffset that fits the block, noted as
    // sound of this pass; both mixes of a block begin with it.
    uint32_t ClaimSpan(uint32_t blockLength, uint32_t count);
    void MeasurePeaks();
    // The high mode's pass, kept apart from the exact one (mixer_high.cpp).
    void MixHigh();
    void MixSourceHigh(Velmora_Filer* source, uint32_t first, uint32_t count);
    // A sound at its end that waits while its converter plays out what it holds.
    static bool PlaysOut(Velmora_Filer& source);
    void MixConvertedHigh(Velmora_Filer* source, uint32_t first, uint32_t count);
    void SaturateWideSum();
    // Keeps the 32-bit sum from overflowing however many sources add to it.
    void HoldWideSum();
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(buffer.data()); }

    uint32_t blockSize;  // bytes in one output block
    // Blocks are held as 16-bit words so 16-bit views of them are well typed.
    std::vector<int16_t> buffer;  // the mix buffer
    // One source's raw read, reused; grown by the audio thread, or ahead of
    // it by ReserveFor under the engine lock.
    std::vector<int16_t> readBlock;
    std::vector<int16_t> convertBlock;  // one source's converted block, reused
    std::unique_ptr<Velmora_Resampler> converter;
    std::vector<Velmora_Fx*> effectWalk;
    std::vector<Velmora_Filer*> sourceWalk;
    std::atomic<float> peaks[2] = {0.0f, 0.0f};  // written by the audio thread
    uint32_t passSoundBytes = 0;                 // audio thread only
    uint32_t mixOffset = 0;  // audio thread only: where in the block MixBlock adds
    // Audio thread only: the byte of this block after the last one the
    // source just mixed added to, where a sound queued after it starts.
    uint32_t chainEndBytes = 0;
    uint32_t highMixed = 0;                   // audio thread only: sources the high pass has added
    std::atomic<uint32_t> soundBytes{0};      // written by the audio thread
    std::atomic<uint64_t> clippedSamples{0};  // written by the audio thread
    bool high = false;                        // guarded by the engine lock
    // The high mode's sum of one block at 16-bit scale, sized when the mode
    // is set; guarded by the engine lock.
    std::vector<int32_t> wideSum;
    bool wideSumZero = true;  // the sum is all zero; guarded by the engine lock
};
