#include "velmora/mixer.h"

#include <algorithm>
#include <cstring>

#include "velmora/filer.h"
#include "velmora/fx/fx.h"
#include "velmora/kernels/kernels.h"
#include "velmora/readahead.h"
#include "velmora/readers.h"
#include "velmora/resampler.h"
#include "velmora/sample_limits.h"

namespace kernels = velmora::kernels;

namespace {

constexpr const char* kClassName = "velmora.mixer.Velmora_Mixer";
constexpr uint8_t kSilence8 = velmora::kMixerZero8;
constexpr int kLimit16 = velmora::kMax16;

// Words enough to hold n bytes; the byte view of a word vector is well typed.
void SizeBytes(std::vector<int16_t>& block, uint32_t n) { block.resize((size_t{n} + 1) / 2); }

uint8_t* ByteView(std::vector<int16_t>& block) { return reinterpret_cast<uint8_t*>(block.data()); }

// Zeroes bytes [from, to) of a block. An empty block may have no storage at
// all, and memset takes no null pointer.
void ZeroBytes(std::vector<int16_t>& block, uint32_t from, uint32_t to) {
    if (to > from) std::memset(ByteView(block) + from, 0, to - from);
}

}  // namespace

InstanceList<Velmora_Mixer>& Velmora_Mixer::List() {
    static InstanceList<Velmora_Mixer> list;
    return list;
}

// Linked last: a constructor that throws must leave nothing in the list.
Velmora_Mixer::Velmora_Mixer() : Velmora_Object(kClassName) {
    blockSize = GetOutputBufferSize();
    SizeBytes(buffer, blockSize);
    converter = std::make_unique<Velmora_Resampler>();
    List().Link(this);
}

Velmora_Mixer::~Velmora_Mixer() { List().Unlink(this); }

void Velmora_Mixer::Clear() {
    passSoundBytes = 0;
    mixOffset = 0;
    std::memset(Bytes(), GetOutputBits() == 16 ? 0 : kSilence8, blockSize);
}

void Velmora_Mixer::CopyTo(uint8_t* dest, uint32_t size) const {
    std::memcpy(dest, buffer.data(), std::min(size, blockSize));
}

// A file changed since the last pass is noted first, so no voice plays bytes
// read ahead of the change.
void Velmora_Mixer::Mix() {
    Velmora_ReadAhead* readAhead = GetEngine() ? GetEngine()->ReadAhead() : nullptr;
    if (readAhead) readAhead->CheckFiles();
    if (high) {
        MixHigh();
    } else {
        Clear();
        RunEffects();
        MixSources();
        MeasurePeaks();
        soundBytes.store(passSoundBytes);
    }
    if (readAhead) readAhead->AfterPass();
}

void Velmora_Mixer::RunEffects() {
    Velmora_Fx::List().Snapshot(effectWalk);
    for (Velmora_Fx* effect : effectWalk) {
        try {
            effect->Process();
        } catch (const std::exception& e) {
            // An effect that cannot run goes, the block does not.
            Log("%s", e);
            delete effect;
        }
    }
}

void Velmora_Mixer::MixSources() {
    Velmora_Filer::List().Snapshot(sourceWalk);
    if (high) {
        MixSourcesIn<true>();
    } else {
        MixSourcesIn<false>();
    }
}

// The mode is chosen once a pass, not once a source.
template <bool High>
void Velmora_Mixer::MixSourcesIn() {
    for (Velmora_Filer* source : sourceWalk) {
        if (!source || source->IsOpening() || !source->IsOpen()) continue;
        if (source->Controlled()) {
            MixChain(source);
            continue;
        }
        try {
            if (!source->IsPaused() && source->IsReady()) {
                if (High) {
                    MixSourceHigh(source, 0, 0);
                } else {
                    MixSource(source);
                }
            }
            // In high mode a source at its end plays out what its converter holds first.
            if (!High || !PlaysOut(*source)) source->AfterBlock();
        } catch (const std::exception& e) {
            EndOnError(source, e);
        }
    }
}

// A source whose read, conversion or step fails ends here, as at its end;
// the other sources keep playing.
void Velmora_Mixer::EndOnError(Velmora_Filer* source, const std::exception& e) {
    Log("%s", e);
    source->PostEnd(kEndError);
    delete source;
}

void Velmora_Mixer::MixChain(Velmora_Filer* source) {
    // A queued sound waits for its turn; one stopped while it waits goes now.
    if (source->IsHeld()) {
        if (source->IsReleaseRequested()) {
            source->PostEnd(kEndStopped);
            delete source;
        }
        return;
    }
    chainEndBytes = 0;
    while (source) {
        const int32_t queued = source->QueuedNext();
        bool ended = true;
        try {
            ended = high ? MixOneHigh(source) : MixOne(source);
        } catch (const std::exception& e) {
            EndOnError(source, e);
        }
        source = ended && queued ? StartQueued(queued) : nullptr;
    }
}

Velmora_Filer* Velmora_Mixer::StartQueued(int32_t soundId) {
    Velmora_Filer* waiting = FindSource(soundId);
    if (!waiting || !waiting->IsHeld()) return nullptr;
    const uint32_t outFrame = GetOutputFrameBytes();
    const Velmora_EngineBase* owner = GetEngine();
    const int64_t passStart = owner ? static_cast<int64_t>(owner->MixedFrames()) : 0;
    waiting->StartQueued(passStart + (outFrame ? chainEndBytes / outFrame : 0));
    // Mixed now, in this pass: its place further on in the walk is taken out.
    std::replace(sourceWalk.begin(), sourceWalk.end(), waiting,
                 static_cast<Velmora_Filer*>(nullptr));
    return waiting;
}

bool Velmora_Mixer::MixOne(Velmora_Filer* source) {
    if (source->Timed()) {
        Span span;
        if (!SpanOf(*source, span)) return false;  // starts in a later pass
        if (!source->IsPaused() && source->IsReady() && span.count > 0)
            MixSourceSpan(source, span.first, span.count);
        if (span.stops) source->RequestRelease();
    } else if (!source->IsPaused() && source->IsReady()) {
        MixSourceSpan(source, 0, 0);
    }
    return source->AfterBlock();
}

uint64_t Velmora_Mixer::SpanFrames(uint32_t count) const {
    const uint32_t outFrame = GetOutputFrameBytes();
    return count ? count : (outFrame ? blockSize / outFrame : 0);
}

template <bool Pitched>
uint32_t Velmora_Mixer::SourceBytesFor(const Velmora_Filer& source, uint32_t count) const {
    const float pitch = Pitched ? source.GetPitch() : 1.0f;
    const uint32_t outRate = GetOutputRate();
    const uint32_t srcFrame = source.GetFrameBytes();
    const uint64_t frames = SpanFrames(count);
    if (frames == 0 || srcFrame == 0 || outRate == 0) return 0;
    // Exactly in 64 bits; at least one frame, so a source slower than a frame
    // per block still moves on and ends; no more than one read can ask for.
    const uint64_t want =
        std::max<uint64_t>(SourceFramesFor(frames, source.GetRate(), outRate, pitch), 1) * srcFrame;
    return static_cast<uint32_t>(std::min<uint64_t>(want, INT32_MAX / srcFrame * srcFrame));
}

template <bool Pitched>
uint32_t Velmora_Mixer::ConvertedBytes(const Velmora_Filer& source, uint32_t got, uint32_t want,
                                       uint32_t count) const {
    const float pitch = Pitched ? source.GetPitch() : 1.0f;
    if (got == want) return count ? count * GetOutputFrameBytes() : blockSize;
    return static_cast<uint32_t>(
        OutputFramesFor(got / source.GetFrameBytes(), source.GetRate(), GetOutputRate(), pitch) *
        GetOutputFrameBytes());
}

// The high pass asks at the source's pitch.
template uint32_t Velmora_Mixer::SourceBytesFor<true>(const Velmora_Filer&, uint32_t) const;
template uint32_t Velmora_Mixer::ConvertedBytes<true>(const Velmora_Filer&, uint32_t, uint32_t,
                                                      uint32_t) const;

// A start at a frame already mixed plays from the next block's first frame.
bool Velmora_Mixer::SpanOf(const Velmora_Filer& source, Span& span) const {
    const auto frames = static_cast<int64_t>(SpanFrames(0));
    const Velmora_EngineBase* owner = GetEngine();
    const int64_t passStart = owner ? static_cast<int64_t>(owner->MixedFrames()) : 0;
    const int64_t first = std::max<int64_t>(source.StartFrame() - passStart, 0);
    if (first >= frames) return false;
    const int64_t end = std::clamp<int64_t>(
        source.StopFrame() == Velmora_Filer::kNever ? frames : source.StopFrame() - passStart,
        first, frames);
    span = Span{static_cast<uint32_t>(first), static_cast<uint32_t>(end - first),
                source.StopFrame() - passStart <= frames};
    return true;
}

void Velmora_Mixer::ReserveFor(const Velmora_Filer& source) {
    readBlock.reserve((size_t{SourceBytesFor(source, 0)} + 1) / 2);
    convertBlock.reserve((size_t{blockSize} + 1) / 2);
    PrepareVariable(source);
}

void Velmora_Mixer::MixSource(Velmora_Filer* source) { MixSpan<false>(source, 0, 0); }

inline void Velmora_Mixer::Convert(const Velmora_Filer& source, const uint8_t* data, uint32_t got,
                                   uint32_t m) {
    SizeBytes(convertBlock, m);
    const auto bits = static_cast<uint8_t>(source.GetBitsPerSample());
    const auto channels = static_cast<uint8_t>(source.GetChannels());
    uint8_t* into = ByteView(convertBlock);
    const uint32_t written =
        source.Pitched()
            ? converter->ResamplePitched(into, m, data, got, source.GetRate(), bits, channels,
                                         source.GetPitch())
            : converter->Resample(into, m, data, got, source.GetRate(), bits, channels);
    // What the converter left unwritten mixes as zero bytes.
    ZeroBytes(convertBlock, written, m);
}

void Velmora_Mixer::MixSourceSpan(Velmora_Filer* source, uint32_t first, uint32_t count) {
    MixSpan<true>(source, first, count);
}

template <bool Pitched>
void Velmora_Mixer::MixSpan(Velmora_Filer* source, uint32_t first, uint32_t count) {
    const uint32_t outRate = GetOutputRate();
    const uint32_t srcRate = source->GetRate();
    const float pitch = Pitched ? source->GetPitch() : 1.0f;
    const uint32_t n = SourceBytesFor<Pitched>(*source, count);
    if (n == 0) return;
    mixOffset = first * GetOutputFrameBytes();
    // A source in memory is mixed where it lies; any other is read into the
    // read block. Only the bytes read are used, so the block is not cleared.
    int32_t read = 0;
    const uint8_t* data = source->ReadView(static_cast<int32_t>(n), read);
    if (!data) {
        SizeBytes(readBlock, n);
        read = source->Read(ByteView(readBlock), static_cast<int32_t>(n));
        data = ByteView(readBlock);
    }
    const uint32_t got = read > 0 ? static_cast<uint32_t>(read) : 0;

    const uint16_t bits = source->GetBitsPerSample();
    const uint16_t channels = source->GetChannels();
    const bool sameFormat = bits == GetOutputBits() && srcRate == outRate && pitch == 1.0f &&
                            channels == GetOutputChannels();
    if (source->Shaped()) {
        MixShaped(source, data, got, n, count, sameFormat);
        return;
    }
    if (sameFormat) {
        MixBlock(data, got, got, source->GetVolume());
        mixOffset = 0;
        return;
    }
    const uint32_t m = ConvertedBytes<Pitched>(*source, got, n, count);
    float volume = source->GetVolume();
    if (bits == 16 && channels == 2 &&
        MixPicked(*source, data, got, m, ChannelGains{volume, volume})) {
        mixOffset = 0;
        return;
    }
    // Spreading mono to stereo and picking frames only copy 16-bit samples,
    // so scaling the source's own samples first gives the same bytes: done
    // when the source has fewer samples than the converted block.
    const bool copiesOnly = source->GetBitsPerSample() == 16 && GetOutputBits() == 16 &&
                            (source->GetChannels() == GetOutputChannels() ||
                             (source->GetChannels() == 1 && GetOutputChannels() == 2));
    if (copiesOnly && volume != 1.0f && got < m) {
        if (data != ByteView(readBlock)) {  // scaled in place: never the source's own memory
            SizeBytes(readBlock, got);
            if (got > 0) std::memcpy(ByteView(readBlock), data, got);
            data = ByteView(readBlock);
        }
        kernels::Scale16(readBlock.data(), got / 2, volume);
        volume = 1.0f;
    }
    Convert(*source, data, got, m);
    MixBlock(ByteView(convertBlock), m, m, volume);
    mixOffset = 0;
}

// A pan scales the channels apart, so it is applied once they are made; a
// group factor alone scales as a volume does, after the conversion too, which
// gives the bytes scaling first would.
void Velmora_Mixer::MixShaped(Velmora_Filer* source, const uint8_t* data, uint32_t got, uint32_t n,
                              uint32_t count, bool sameFormat) {
    const ChannelGains gains = source->Gains();
    if (sameFormat) {
        MixBlock(data, got, got, gains);
    } else {
        const uint32_t m = ConvertedBytes(*source, got, n, count);
        if (!MixPicked(*source, data, got, m, gains) &&
            !MixSpreadHalf(*source, data, got, m, gains)) {
            Convert(*source, data, got, m);
            MixBlock(ByteView(convertBlock), m, m, gains);
        }
    }
    mixOffset = 0;
}

// Taken only where converting would fill the whole convert block with picked
// frames and mixing would add whole frames of it: every other case (a partial
// frame, an empty read, a source rate of 0) keeps the converter's own handling.
bool Velmora_Mixer::MixPicked(const Velmora_Filer& source, const uint8_t* data, uint32_t got,
                              uint32_t m, ChannelGains gains) {
    constexpr uint32_t kFrame = 4;
    // The source's channels first: a mono source, the common other case, is
    // turned away at one call.
    if (source.GetChannels() != 2 || source.GetBitsPerSample() != 16) return false;
    if (got < kFrame || got % kFrame || m % kFrame || blockSize % kFrame || mixOffset % kFrame)
        return false;
    const uint32_t srcRate = source.GetRate();
    if (GetOutputChannels() != 2 || GetOutputBits() != 16 || srcRate == 0 || GetOutputRate() == 0)
        return false;
    const uint32_t count = ClaimSpan(m, m);
    const float pitch = source.Pitched() ? source.GetPitch() : 1.0f;
    kernels::MixPicked16(buffer.data() + mixOffset / 2, data, count / kFrame,
                         RateStep(srcRate, GetOutputRate(), pitch), got / kFrame - 1, gains.left,
                         gains.right);
    return true;
}

// At a step of exactly one half the rate stage makes output frame j of
// sample min(j / 2, last), both channels alike (22.05 into 44.1 kHz): each
// sample is scaled once per channel and spread into the mix in the same pass,
// where converting first would scale every sample four times. The same
// bytes; blocks the converter would refuse take the converter.
bool Velmora_Mixer::MixSpreadHalf(const Velmora_Filer& source, const uint8_t* data, uint32_t got,
                                  uint32_t m, ChannelGains gains) {
    if (GetOutputBits() != 16 || GetOutputChannels() != 2 || source.GetBitsPerSample() != 16 ||
        source.GetChannels() != 1) {
        return false;
    }
    const float pitch = source.Pitched() ? source.GetPitch() : 1.0f;
    if (RateStep(source.GetRate(), GetOutputRate(), pitch) != 0.5) return false;
    if (got < 2 || got % 2 || m % 4 || m > blockSize - mixOffset || blockSize % 2) return false;
    const uint32_t samples = got / 2;
    const uint32_t frames = m / 4;
    const uint32_t spread = std::min(samples, frames / 2);
    ClaimSpan(m, m);
    int16_t* mix = buffer.data() + mixOffset / 2;
    kernels::MixSpreadPair16(mix, data, spread, gains.left, gains.right);
    // Frames past the spread ones repeat one sample: the last, or where the
    // block ends first, the one after the spread ones.
    int16_t frame[2];
    std::memcpy(&frame[0], data + 2 * std::min(spread, samples - 1), 2);
    frame[1] = frame[0];
    for (uint32_t j = 2 * spread; j < frames; ++j) {
        kernels::MixScaledPair16(mix + 2 * j, frame, 2, gains.left, gains.right);
    }
    return true;
}

uint32_t Velmora_Mixer::ClaimSpan(uint32_t blockLength, uint32_t count) {
    count = std::min(count, blockSize - mixOffset);
    passSoundBytes = std::max(passSoundBytes, mixOffset + count);
    chainEndBytes = mixOffset + count;
    // A 16-bit view needs whole samples in both blocks.
    if (GetOutputBits() == 16 && (blockLength % 2 || blockSize % 2))
        RaiseError("Writing Mixer Buffer Error");
    return count;
}

void Velmora_Mixer::MixBlockApart(const uint8_t* block, uint32_t blockLength, uint32_t count,
                                  ChannelGains gains) {
    // Two gains differ only on a stereo output, whose blocks are whole frames.
    count = ClaimSpan(blockLength, count);
    if (GetOutputBits() == 16) {
        kernels::MixScaledPair16(buffer.data() + mixOffset / 2,
                                 reinterpret_cast<const int16_t*>(block), count / 2, gains.left,
                                 gains.right);
        return;
    }
    kernels::MixScaledPair8(Bytes() + mixOffset, block, count, gains.left, gains.right);
}

void Velmora_Mixer::MixBlock(const uint8_t* block, uint32_t blockLength, uint32_t count,
                             float volume) {
    count = ClaimSpan(blockLength, count);
    if (GetOutputBits() == 16) {
        kernels::MixScaled16(buffer.data() + mixOffset / 2, reinterpret_cast<const int16_t*>(block),
                             count / 2, volume);
        return;
    }
    kernels::MixScaled8(Bytes() + mixOffset, block, count, volume);
}

void Velmora_Mixer::MeasurePeaks() {
    const bool wide = GetOutputBits() == 16;
    const bool stereo = GetOutputChannels() == 2;
    const uint32_t samples = wide ? blockSize / 2 : blockSize;
    const uint8_t* bytes = Bytes();
    const kernels::PeakLevels levels = wide
                                           ? kernels::MeasurePeaks16(buffer.data(), samples, stereo)
                                           : kernels::MeasurePeaks8(bytes, samples, stereo);
    // Full scale is where the mix saturates: +-32767, or 0 and 255. Counted
    // only in a block that reaches it, so a clean block costs nothing more.
    if (std::max(levels.top[0], levels.top[1]) >= (wide ? kLimit16 : kSilence8)) {
        clippedSamples.fetch_add(wide ? kernels::CountClipped16(buffer.data(), samples)
                                      : kernels::CountClipped8(bytes, samples));
    }
    // 8-bit: the deviation from the mixer's zero down to 0 and one past it.
    const float full = wide ? static_cast<float>(kLimit16) : kSilence8 + 1.0f;
    for (int c = 0; c < 2; ++c)
        peaks[c].store(std::min(1.0f, static_cast<float>(levels.top[c]) / full));
}

float Velmora_Mixer::Peak(int32_t channel) const {
    if (channel < 0 || channel > 1) return 0.0f;
    return peaks[channel].load();
}
