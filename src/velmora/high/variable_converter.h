#pragma once
// The high mode's converter for pitched voices: a band-limited converter
// whose ratio may change while it plays, sliding linearly from one ratio to
// the next. The filter, a Kaiser-windowed sinc, cuts at the lower of the two
// Nyquist frequencies: while the source is read no faster than the output,
// each output frame gathers the source frames around its position; while it
// is read faster, each source frame is spread over the output frames around
// its own, so the filter keeps the output's Nyquist frequency (and costs the
// ratio times as much). Needs no outside library: every build has it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/high/band_converter.h"
#include "velmora/kernels/kernels_high.h"

class Velmora_VariableConverter final : public Velmora_BandConverter {
public:
    // Takes ratios up to velmora::kMaxPitch x fromRate / toRate; starts at
    // fromRate / toRate. Allocates all it needs here.
    Velmora_VariableConverter(uint32_t fromRate, uint32_t toRate, uint16_t channels, Pull pull,
                              void* state, uint32_t chunkFrames);

    // Makes the filter's table, which every converter shares, if it is not
    // made yet: the mixer calls it on the host thread as it enters the high
    // mode, so no voice made later on the audio thread makes it there.
    static void PrepareTable();

    void Restart() override;
    size_t Output(float* out, size_t frames) override;
    void SetRatio(double sourcePerOutput, size_t slewFrames) override;

    struct Table;  // the filter, made once

private:
    // Makes the planes hold source frames up to index end (silence once the
    // input has ended), moving them down first when end lies past them (by
    // whole and end move with them).
    void Fill(size_t end);
    // Drops the frames no output frame reads any more; the frames dropped.
    size_t Compact();
    // Reading the source faster than the output, the filter is turned round:
    // each source frame is spread over the output frames its taps reach, all
    // at its one phase. Start and Stop hand the position over at the next
    // output frame; Spread makes that frame, false once the input has ended
    // before it.
    void StartSpreading();
    void StopSpreading();
    bool Spread(float* frame, const velmora::kernels::FilterLoops& loops);
    void MoveSums();

    const Pull pull;
    void* const state;
    const uint16_t channels;
    const uint32_t chunkFrames;
    const double topRatio;
    const size_t reach;         // source frames either side a frame may read
    const size_t capacity;      // source frames each channel's plane holds
    std::vector<float> planes;  // one plane of capacity frames per channel
    const Table* table;         // shared, read only
    size_t filled = 0;          // frames in the planes, zeros of the end included
    size_t endAt = 0;           // after the input ended: the frame past its last
    bool ended = false;
    // The next output frame's source position in the planes: whole + fraction.
    size_t whole = 0;
    double fraction = 0.0;
    double ratio = 1.0;    // source frames per output frame now
    double target = 1.0;   // the ratio a slide ends on
    double slide = 0.0;    // the ratio's change per output frame while sliding
    size_t slideLeft = 0;  // output frames until it reaches target
    // While spreading: the output frames being summed, one plane of
    // sumCapacity per channel; the next output frame's index in them; the
    // output position of source frame `whole` (next to spread) as a whole and
    // a fraction; once the input has ended, the output position of its end.
    bool spreading = false;
    const size_t sumCapacity;
    std::vector<float> spreadSums;
    size_t outAt = 0;
    size_t nextWhole = 0;
    double nextFraction = 0.0;
    bool endKnown = false;
    size_t endWhole = 0;
    double endFraction = 0.0;
};
