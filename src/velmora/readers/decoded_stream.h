#pragma once
// A reader's play position over a decoder: reads in whole delivered frames,
// seeks and tells in milliseconds as the WAVE reader does, ends at the last
// frame. Used by the decoding readers and by the WAVE and Ogg readers for the
// files their own parsers leave to a library. Used by its reader only, under
// the engine lock once the reader is published, as the reader's file is.

#include <cstdint>
#include <memory>

#include "velmora/readers/decoder.h"
#include "velmora/readers/pcm_fold.h"

class InputFile;

// The position rule of a decoded stream, kept here so the samples decoded from
// one seek and tell as its file does: a seek of ms from the start or from
// position lands on frame ms * rate / 1000 (toward zero) beyond it, never
// before the first; Tell is whole milliseconds of the frames, saturated.
int64_t DecodedSeekTarget(int64_t position, int32_t ms, bool fromDataStart, uint32_t rate);
int32_t DecodedFramesToMs(int64_t frames, uint32_t rate);

// Opens a library's decoder over a file from its first byte; throws the reason.
using DecoderOpener = std::unique_ptr<Velmora_Decoder> (*)(InputFile& input);

class DecodedStream final {
public:
    // Opens a decoder and checks what it decodes against what can be played.
    // A refusal closes the file and throws std::runtime_error with the reason;
    // running out of memory closes it too and passes on.
    static std::unique_ptr<DecodedStream> Open(InputFile& file, DecoderOpener opener,
                                               uint16_t outputChannels, uint16_t outputBits);
    DecodedStream(std::unique_ptr<Velmora_Decoder> decoder, uint16_t outputChannels,
                  uint16_t outputBits);
    // The decoder keeps the address of the folder.
    DecodedStream(const DecodedStream&) = delete;
    DecodedStream& operator=(const DecodedStream&) = delete;

    uint32_t Rate() const { return decoder->Format().rate; }
    uint16_t Channels() const { return folder.Channels(); }
    uint16_t Bits() const { return folder.Bits(); }
    uint16_t SourceChannels() const { return folder.SourceChannels(); }

    // Whole frames only; round: the high mode's rounding rather than the cut.
    int32_t Read(uint8_t* buffer, int32_t size, bool round);
    // Relative seeks count from the read position; none lands before the
    // first frame, and one past the end leaves the stream at its end.
    void Seek(int32_t position, bool fromDataStart);
    int32_t Tell() const;
    bool IsEnd() const;
    int32_t DurationMs() const;
    int64_t TellFrames() const { return position; }
    int ForeignLink() const { return decoder->ForeignLink(); }

private:
    std::unique_ptr<Velmora_Decoder> decoder;
    PcmFolder folder;
    int64_t position = 0;  // frames delivered since the first, or since the last seek's target
    bool ended = false;    // the decoder reported its end or failed
};
