#pragma once
// The high mode's converter for pitched voices: a band-limited converter
// whose ratio may change while it plays, sliding linearly from one ratio to
// the next. Each output frame is a windowed-sinc sum of the source frames
// around its position; the filter's cutoff is the lower of the two Nyquist
// frequencies, so it stretches (and costs more) while the source is read
// faster than the output. Needs no outside library: every build has it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/high/band_converter.h"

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
    // The filter's stretch, scale and table step for the ratio in use.
    void Follow();
    template <typename Sum>
    void ForEachPair(float* frame, size_t first, Sum sum) const;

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
    // Follow's results for the ratio in use.
    double stretch = 1.0, scale = 1.0, halfWidth = 0.0;
    uint32_t tableStep = 0;
};
