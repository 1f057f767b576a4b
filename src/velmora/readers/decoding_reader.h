#pragma once
// The base of the readers whose files a decoding library reads (FLAC, Opus,
// MP3): opening through the file layer, the format checks and messages, and
// the reader operations over a DecodedStream. A reader adds its extensions
// and its decoder's opener.

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/filer.h"
#include "velmora/readers/decoded_stream.h"
#include "velmora/readers/decoder.h"

class Velmora_DecodingReader : public Velmora_Filer {
public:
    ~Velmora_DecodingReader() override;

    // Needs an attached engine: the output width becomes bitsPerSample.
    // Failures: "Opening as <openingAs> File: <name>: <reason>".
    int32_t Open(const std::string& name) override;
    // Whole frames only.
    int32_t Read(uint8_t* buffer, int32_t size) override;
    void Seek(int32_t position, bool fromDataStart) override;
    int32_t Tell() override;
    void Close() override;
    bool IsEnd() override;
    int32_t DurationMs() override;
    int64_t TellFrames() override;
    PositionRule GetPositionRule() const override { return PositionRule::DecodedFrames; }

protected:
    // openingAs: the format with its article, as the open failure names it ("a FLAC").
    Velmora_DecodingReader(const char* className, const char* openingAs, DecoderOpener opener);

private:
    const char* openingAs;
    DecoderOpener opener;
    std::unique_ptr<DecodedStream> stream;  // set by a successful Open until Close
    bool foreignLinkLogged = false;
};
