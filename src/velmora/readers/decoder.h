#pragma once
// One opened stream of a decoding library, read through an InputFile: its
// format, and frames decoded straight into the delivered form.

#include <cstdint>
#include <vector>

#include "velmora/readers/pcm_fold.h"

struct DecodedFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
    int64_t frames = -1;            // frames that will be delivered; -1 when the stream cannot tell
    std::vector<Speaker> speakers;  // empty: the usual order for the channel count
};

class Velmora_Decoder {
public:
    virtual ~Velmora_Decoder() = default;
    virtual const DecodedFormat& Format() const = 0;
    // Decodes up to `frames` frames into `out` in the folder's form and returns
    // the frames written; 0 only at the end. A damaged stream throws.
    virtual uint32_t Decode(uint8_t* out, uint32_t frames, const PcmFolder& folder, bool round) = 0;
    // Moves to a frame counted from the first; false when the stream cannot.
    [[nodiscard]] virtual bool SeekFrame(int64_t frame) = 0;
    // The folder every later Decode is given, told once before the first; a
    // decoder that decodes ahead (a whole block at a time) keeps the rest of
    // the block in the folder's form.
    virtual void UseFolder(const PcmFolder& /*folder*/) {}
    // Where a chained stream changes its format, so playing ends there: the
    // link's index, or -1.
    virtual int ForeignLink() const { return -1; }
};
