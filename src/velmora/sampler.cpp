/*
 * Drains a reader into one block of bytes held in memory and plays sounds from that block.
 * DecodeWhole copies the reader's format and position rule next to the bytes, and the constructor
 * takes them over, so playing needs no reader. A single byte offset, position, drives playback:
 * Read and ReadView advance it by what NextReadBytes allows, Seek sets it, and Tell, TellFrames
 * and IsEnd derive from it. The position rule decides how a seek is counted and what happens to a
 * target out of range.
 */
#include "velmora/sampler.h"

#include <algorithm>
#include <cstring>

#include "velmora/readers/decoded_stream.h"

namespace {

// Frames decoded per read while a sample is made.
constexpr uint32_t kDecodeFrames = 16384;

std::string TooLarge(const std::string& name) {
    return "Cannot load sample: " + name + ": it takes more than " +
           std::to_string(kMaxSampleBytes / (1024u * 1024u)) + " MiB";
}

}  // namespace

SampleRef DecodeWhole(Velmora_Filer& reader, const std::string& name) {
    auto sample = std::make_shared<Velmora_SampleData>();
    sample->name = name;
    sample->rate = reader.GetRate();
    sample->channels = reader.GetChannels();
    sample->bitsPerSample = reader.GetBitsPerSample();
    sample->durationMs = reader.DurationMs();
    sample->rule = reader.GetPositionRule();
    const uint32_t frame = std::max(1u, uint32_t{sample->channels} * sample->bitsPerSample / 8u);
    const uint32_t chunk = kDecodeFrames * frame;
    // Room for what the reader says it holds, so the data is rarely moved.
    if (sample->durationMs > 0) {
        // The extra chunk is needed because the loop grows the data by a whole chunk before each
        // read, even the last one that delivers nothing. Two seconds at 176400 bytes a second
        // reserve 352800 bytes plus one chunk of 65536.
        const uint64_t told = uint64_t(sample->durationMs) * reader.GetBytesPerSecond() / 1000u;
        sample->bytes.reserve(static_cast<size_t>(std::min(told, kMaxSampleBytes) + chunk));
    }
    std::vector<uint8_t>& bytes = sample->bytes;
    for (;;) {
        const size_t had = bytes.size();
        bytes.resize(had + chunk);
        const int32_t got = reader.Read(bytes.data() + had, static_cast<int32_t>(chunk));
        // Trims the chunk to what arrived, so a short read leaves no gap before the next one; a
        // negative result counts as nothing.
        bytes.resize(had + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0) break;
        if (bytes.size() > kMaxSampleBytes) RaiseError(TooLarge(name));
    }
    // A reader that told too much leaves room to give back; a little is kept
    // rather than copying the whole data once more.
    if (bytes.capacity() - bytes.size() > bytes.size() / 8) bytes.shrink_to_fit();
    return sample;
}

Velmora_Sampler::Velmora_Sampler(SampleRef data)
    : Velmora_Filer("velmora.sampler.Velmora_Sampler"), sample(std::move(data)) {
    fileName = sample->name;
    rate = sample->rate;
    channels = sample->channels;
    bitsPerSample = sample->bitsPerSample;
    ComputeBytesPerSecond();
    bytesPerMillisecond = ::BytesPerMillisecond(rate, channels, bitsPerSample);
    ready.store(true, std::memory_order_release);
}

int32_t Velmora_Sampler::Open(const std::string&) {
    RaiseError("A sample's sound is made playing");
}

int64_t Velmora_Sampler::FrameBytes() const {
    // At least 1, since callers divide by it and take remainders.
    return std::max<int64_t>(1, int64_t{channels} * bitsPerSample / 8);
}

// The byte rule delivers bytes as stored; the frame rule whole frames only.
int64_t Velmora_Sampler::NextReadBytes(int32_t size) const {
    const auto end = static_cast<int64_t>(sample->bytes.size());
    if (size <= 0 || closed || position >= end) return 0;
    int64_t wanted = size;
    if (sample->rule == PositionRule::StreamFrames) wanted -= wanted % FrameBytes();
    return std::max<int64_t>(0, std::min(wanted, end - position));
}

int32_t Velmora_Sampler::Read(uint8_t* buffer, int32_t size) {
    const int64_t n = NextReadBytes(size);
    if (n > 0) std::memcpy(buffer, sample->bytes.data() + position, static_cast<size_t>(n));
    position += n;
    return static_cast<int32_t>(n);
}

const uint8_t* Velmora_Sampler::ReadView(int32_t size, int32_t& got) {
    const int64_t n = NextReadBytes(size);
    // With nothing to deliver the start is used, as position may lie past the end, where no valid
    // pointer can be formed.
    const uint8_t* at = sample->bytes.data() + (n > 0 ? position : 0);
    // A 16-bit sample read from an odd byte (never so after whole-frame
    // seeks) is copied instead, so the mixer's 16-bit view stays aligned.
    if (bitsPerSample == 16 && reinterpret_cast<uintptr_t>(at) % 2 != 0) {
        // position stays put, so a Read that follows delivers these same bytes.
        got = 0;
        return nullptr;
    }
    position += n;
    got = static_cast<int32_t>(n);
    return at;
}

void Velmora_Sampler::Seek(int32_t target, bool fromDataStart) {
    if (closed) return;
    if (sample->rule == PositionRule::DataBytes) {
        const double product =
            static_cast<double>(target) * static_cast<double>(bytesPerMillisecond);
        const int32_t offset = AlignToFrame(TruncateToInt32(product));
        const int64_t from = fromDataStart ? 0 : position;
        // Held at the start but not at the end. At 192 bytes a millisecond, a relative seek of -30
        // from byte 4000 gives 4000 - 5760, hence 0.
        position = std::max<int64_t>(from + offset, 0);
        return;
    }
    const int64_t frames = static_cast<int64_t>(sample->bytes.size()) / FrameBytes();
    if (sample->rule == PositionRule::DecodedFrames) {
        const int64_t frame = DecodedSeekTarget(TellFrames(), target, fromDataStart, rate);
        position = std::min(frame, frames) * FrameBytes();
        return;
    }
    if (target < 0) return;
    // Counted from the start whatever fromDataStart says. The product needs 64 bits: 100000 ms at
    // 44100 Hz is 4410000000 before the division.
    const int64_t frame = int64_t{target} * rate / 1000;
    if (frame >= frames) return;
    position = frame * FrameBytes();
}

int32_t Velmora_Sampler::Tell() {
    if (closed) return 0;
    if (sample->rule == PositionRule::DataBytes) {
        return TruncateToInt32(static_cast<double>(position) /
                               static_cast<double>(bytesPerMillisecond));
    }
    return DecodedFramesToMs(TellFrames(), rate);
}

bool Velmora_Sampler::IsEnd() {
    // A closed source reports no end, although its reads deliver nothing.
    return !closed && position >= static_cast<int64_t>(sample->bytes.size());
}

int64_t Velmora_Sampler::TellFrames() { return closed ? -1 : position / FrameBytes(); }
