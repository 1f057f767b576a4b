#pragma once
// Samples: sounds decoded once into memory, and the source that plays one.
// A sample holds exactly what its reader's reads delivered, in that reader's
// own format, so the mixer treats a sound from it as the sound from its file;
// the source counts positions by the reader's rule, so seeks, loops, Tell and
// the end fall where they fall for the file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/filer.h"

// The most memory one sample may take: 128 MiB is over twelve minutes of
// 44.1 kHz 16-bit stereo, and leaves room in a 32-bit host's address space.
constexpr uint64_t kMaxSampleBytes = 128u * 1024u * 1024u;

// Read-only once made; shared by the table that names it and every sound playing it.
struct Velmora_SampleData {
    std::string name;  // the file's name, or the label of a memory image
    std::vector<uint8_t> bytes;
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    int32_t durationMs = -1;  // as the reader told it
    PositionRule rule = PositionRule::StreamFrames;
};
using SampleRef = std::shared_ptr<const Velmora_SampleData>;

// Reads an opened reader from its first sample to its end into a sample.
// Raises when a read fails or the data grows beyond kMaxSampleBytes. Runs on
// the host thread that took the reader, without the engine lock.
SampleRef DecodeWhole(Velmora_Filer& reader, const std::string& name);

// Plays one sample: no file, no decoding, a copy per block. Made and published
// under the engine lock; from then on guarded by it as every source is.
class Velmora_Sampler final : public Velmora_Filer {
public:
    explicit Velmora_Sampler(SampleRef sample);
    ~Velmora_Sampler() override = default;

    // A sampler is made playing; it never opens a file.
    int32_t Open(const std::string& name) override;
    int32_t Read(uint8_t* buffer, int32_t size) override;
    // The sample's own bytes, 2-byte aligned for 16-bit samples as the mixer reads them.
    const uint8_t* ReadView(int32_t size, int32_t& got) override;
    void Seek(int32_t position, bool fromDataStart) override;
    int32_t Tell() override;
    void Close() override { closed = true; }
    bool IsEnd() override;
    bool IsOpen() const override { return true; }
    void CreateSpare() override {}
    int32_t DurationMs() override { return sample->durationMs; }
    int64_t TellFrames() override;
    PositionRule GetPositionRule() const override { return sample->rule; }

private:
    int64_t FrameBytes() const;
    // Bytes the next read of size delivers from the read position.
    int64_t NextReadBytes(int32_t size) const;

    const SampleRef sample;
    // Bytes from the first sample to the read position; may lie past the end
    // after a byte-counted seek, as a file's position may.
    int64_t position = 0;
    float bytesPerMillisecond = 0.0f;
    bool closed = false;
};
