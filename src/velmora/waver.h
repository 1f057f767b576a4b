#pragma once
// The source for RIFF WAVE files. 8- and 16-bit integer PCM in one or two
// channels is not decoded: Read delivers the data chunk's bytes as stored, and
// the mixer converts them. Every other WAVE its parser refuses for its format
// (and RF64, BW64) is offered to libsndfile and read as a decoded stream.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "velmora/filer.h"
#include "velmora/readers/decoded_stream.h"

class Velmora_Waver final : public Velmora_Filer {
public:
    Velmora_Waver();
    ~Velmora_Waver() override;

    int32_t Open(const std::string& name) override;
    // Reads stop at the end of the data chunk; no rounding to frames.
    int32_t Read(uint8_t* buffer, int32_t size) override;
    void Seek(int32_t position, bool fromDataStart) override;
    int32_t Tell() override;
    void Close() override;
    bool IsEnd() override;
    void CreateSpare() override;
    // An image's first bytes are "RIFF", a size, "WAVE".
    static bool Recognises(const uint8_t* head, size_t size);
    PositionRule GetPositionRule() const override {
        return variant ? PositionRule::DecodedFrames : PositionRule::DataBytes;
    }
    int32_t DurationMs() override;
    int64_t TellFrames() override {
        if (variant) return variant->TellFrames();
        const uint64_t frame = uint64_t{channels} * bitsPerSample / 8u;
        if (!IsFileUsable() || frame == 0) return -1;
        const uint64_t position = DeliveredPosition();
        return static_cast<int64_t>((position > dataStart ? position - dataStart : 0) / frame);
    }

    uint32_t DataStart() const { return dataStart; }
    uint64_t DataEnd() const { return dataEnd; }
    float BytesPerMillisecond() const { return bytesPerMillisecond; }

private:
    struct Format {
        uint16_t formatTag = 0;
        uint16_t channels = 0;
        uint32_t rate = 0;
        uint16_t bits = 0;
        bool integerPcm = false;
    };

    // Stops early, setting leftToLibrary, at a form libsndfile may read.
    void ParseFile();
    // Opens a file the parser refused for its format through libsndfile;
    // refusal: the parser's message, kept when the library refuses it too.
    void OpenVariant(const std::string& refusal);
    Format ReadFormatChunk(uint32_t size);
    void LocateData(uint32_t declaredSize, uint32_t frameBytes);
    bool IsFileUsable() const { return file && !file->IsClosed(); }
    // Where the next delivered byte lies in the file.
    uint64_t DeliveredPosition() const { return readPosition - (aheadEnd - aheadStart); }
    uint32_t TakeAhead(uint8_t* buffer, uint32_t n);
    uint32_t ReadRun(uint8_t* buffer, uint32_t n);

    uint32_t dataStart = 0;  // byte after the data chunk's size field
    uint64_t dataEnd = 0;    // byte after the last whole frame of the data
    // At most one system call a block: the file's position is kept here, and
    // small reads also read the next block ahead, whose bytes not yet
    // delivered are ahead[aheadStart, aheadEnd). cutShort: a read found the
    // file ending before its data (it was cut after it was opened). All under
    // the engine lock, as the file is.
    uint64_t readPosition = 0;
    std::vector<uint8_t> ahead;
    size_t aheadStart = 0;
    size_t aheadEnd = 0;
    bool cutShort = false;
    float bytesPerMillisecond = std::numeric_limits<float>::quiet_NaN();
    // The parser's refusal of a file for a format libsndfile may read; empty
    // for the files it takes.
    std::string leftToLibrary;
    // The decoded stream of such a file; null for the files read as stored.
    std::unique_ptr<DecodedStream> variant;
};
