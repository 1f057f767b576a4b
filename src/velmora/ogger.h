#pragma once
// The source for Ogg Vorbis files, decoded by libvorbisfile into the engine's
// output sample width; only rate and channel count differ from the output.
// An Ogg file whose stream is Opus is read by the Opus decoder instead.

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/filer.h"
#include "velmora/ogg_d.h"
#include "velmora/readers/decoded_stream.h"

class Velmora_Ogger final : public Velmora_Filer {
public:
    Velmora_Ogger();
    ~Velmora_Ogger() override;

    // Needs an attached engine: the output width becomes bitsPerSample.
    int32_t Open(const std::string& name) override;
    // Whole frames only: a size that is not a whole number of frames delivers
    // the frames it covers.
    int32_t Read(uint8_t* buffer, int32_t size) override;
    // Every position of a Vorbis stream counts from its start.
    void Seek(int32_t position, bool fromDataStart) override;
    // From the reader's own frame count; the decoder is never asked.
    int32_t Tell() override;
    void Close() override;
    // Also true once the last playable sample has been read, so a loop back
    // from the end jumps straight on instead of playing one empty block first.
    bool IsEnd() override;
    void CreateSpare() override;
    // An image's first bytes are an Ogg page's capture pattern, "OggS".
    static bool Recognises(const uint8_t* head, size_t size);
    // The stream's total time; -1 for a stream that cannot be measured.
    int32_t DurationMs() override;
    int64_t TellFrames() override {
        if (opus) return opus->TellFrames();
        return decoderOpen ? framePosition : -1;
    }
    // An Opus stream seeks by the decoded streams' rule.
    PositionRule GetPositionRule() const override {
        return opus ? PositionRule::DecodedFrames : PositionRule::StreamFrames;
    }

private:
    // reason: why, after the message's ": ".
    [[noreturn]] void RefuseOpen(const std::string& reason);
    // Reads a stream that is Opus rather than Vorbis; false when it cannot.
    bool OpenAsOpus();
    bool HasOpenFormat(int link);
    void CountPlayableFrames();
    void EndAtForeignLink();
    void MakeDecoderReady();
    void SeekByDecoding(int64_t target);

    std::unique_ptr<OggPageFilter> pages;  // the decoder's view of file, made at open
    OggVorbis_File vorbisFile{};           // valid while decoderOpen
    bool decoderOpen = false;              // from a successful ov_open_callbacks until ov_clear
    bool endOfStream = false;              // set by a decode call at the end or on an error
    bool failedAtOpen = false;             // the first decode failed: the first read reports it
    // Frames from the first sample to the read position: 0 at open, set by a
    // successful seek, raised by each read. The decoder's own position runs
    // ahead on a stream that starts at a granule offset, and has none after
    // a failed seek.
    int64_t framePosition = 0;
    // Frames of the links from the first on that share its format, where the
    // stream can tell (it is seekable); -1 otherwise.
    int64_t playableFrames = -1;
    int foreignLink = -1;  // the first link in another format, or -1
    bool foreignLinkLogged = false;
    char seekScratch[4096];  // decoded and dropped by SeekByDecoding
    // The decoded stream of an Opus file, or null.
    std::unique_ptr<DecodedStream> opus;
};
