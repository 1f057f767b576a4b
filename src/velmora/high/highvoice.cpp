#include "velmora/high/highvoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velmora/filer.h"
#include "velmora/kernels/kernels_high.h"
#include "velmora/sample_limits.h"

namespace {

namespace kernels = velmora::kernels;
using kernels::Product;

// A gain this high already sends one step of a 16-bit sample to full scale.
constexpr float kHighestGain = 65536.0f;

int16_t Load16(const uint8_t* p) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
}

// Gain of frame f of n: from the last block's gain to the target, exactly the
// target on the last frame.
float RampGain(float from, float to, uint32_t f, uint32_t n) {
    const float t = static_cast<float>(f + 1) / static_cast<float>(n);
    return f + 1 == n ? to : from * (1.0f - t) + to * t;
}

// Each channel's gain held where one step of a sample already reaches full scale.
ChannelGains Held(ChannelGains gains) {
    return ChannelGains{std::min(gains.left, kHighestGain), std::min(gains.right, kHighestGain)};
}

}  // namespace

Velmora_HighVoice::Velmora_HighVoice(Velmora_Filer& owner, uint32_t rate, uint16_t channels,
                                     uint32_t frames)
    : source(owner),
      outRate(rate),
      outChannels(channels),
      blockFrames(frames),
      sourceRate(owner.GetRate()),
      sourceChannels(owner.GetChannels()),
      sourceBits(owner.GetBitsPerSample()),
      pitched(owner.Pitched()),
      ratioPitch(owner.GetPitch()) {
    // A block's worth of source frames, and a few more for the converter's
    // own reads (at a faster pitch it reads more than once a block).
    const uint64_t perBlock = sourceRate ? uint64_t{frames} * sourceRate / std::max(rate, 1u) : 0;
    inCapacity = static_cast<uint32_t>(std::min<uint64_t>(perBlock + 64, 1u << 24));
    const size_t frameBytes = velmora::platform::FrameBytes(sourceChannels, sourceBits);
    raw.resize(inCapacity * frameBytes);
    in.resize(size_t{inCapacity} * sourceChannels);
    // Converted frames: the band-limited converter's, or the exact converter's block.
    out.resize(size_t{frames} * std::max(sourceChannels, channels));
    if ((pitched || sourceRate != outRate) && sourceRate && outRate && sourceChannels) {
        converter = Velmora_BandConverter::Make(sourceRate, outRate, sourceChannels, &FeedConverter,
                                                this, inCapacity, pitched);
        if (converter && pitched) converter->SetRatio(SourcePerOutput(ratioPitch), 0);
    }
}

double Velmora_HighVoice::SourcePerOutput(float pitch) const {
    return static_cast<double>(sourceRate) * pitch / outRate;
}

void Velmora_HighVoice::FollowPitch() {
    const float pitch = source.GetPitch();
    if (!converter || pitch == ratioPitch) return;
    converter->SetRatio(SourcePerOutput(pitch), blockFrames);
    ratioPitch = pitch;
}

Velmora_HighVoice::~Velmora_HighVoice() = default;

bool Velmora_HighVoice::Fits(uint32_t rate, uint16_t channels, uint32_t frames) const {
    return rate == outRate && channels == outChannels && frames == blockFrames &&
           source.GetRate() == sourceRate && source.GetChannels() == sourceChannels &&
           source.GetBitsPerSample() == sourceBits && (pitched || !source.Pitched());
}

bool Velmora_HighVoice::Converts() const {
    return converter != nullptr || (sourceRate == outRate && !source.Pitched());
}

const uint8_t* Velmora_HighVoice::ReadRaw(uint32_t frames, uint32_t& whole) {
    whole = 0;
    frames = std::min(frames, inCapacity);
    const uint32_t frameBytes = velmora::platform::FrameBytes(sourceChannels, sourceBits);
    if (frameBytes == 0) return raw.data();
    int32_t got = 0;
    const uint8_t* bytes =
        source.ReadLoopingView(raw.data(), static_cast<int32_t>(frames * frameBytes), got);
    whole = got > 0 ? static_cast<uint32_t>(got) / frameBytes : 0;
    return bytes;
}

uint32_t Velmora_HighVoice::ReadFrames(uint32_t frames) {
    uint32_t whole = 0;
    const uint8_t* bytes = ReadRaw(frames, whole);
    const size_t samples = size_t{whole} * sourceChannels;
    if (sourceBits == 16) {
        for (size_t i = 0; i < samples; ++i) in[i] = Load16(bytes + 2 * i);
    } else {
        // 8-bit samples are centred on 128, as the format has them.
        for (size_t i = 0; i < samples; ++i)
            in[i] = (static_cast<float>(bytes[i]) - velmora::kConverterZero8) * 256.0f;
    }
    return whole;
}

// The converter's input: the source's next frames; none is the end of input.
size_t Velmora_HighVoice::FeedConverter(void* state, const void** data, size_t requested) {
    auto* voice = static_cast<Velmora_HighVoice*>(state);
    const uint32_t frames =
        voice->ReadFrames(static_cast<uint32_t>(std::min<size_t>(requested, voice->inCapacity)));
    *data = voice->in.data();
    if (frames == 0) voice->inputEnded = true;
    voice->fedFrames += frames;
    return frames;
}

uint32_t Velmora_HighVoice::AddInto(int32_t* sum, uint32_t frames, ChannelGains gains) {
    frames = std::min(frames, blockFrames);
    gains = Held(gains);
    if (converter) {
        // Input that ended once (a source at its end) may go on after a seek.
        if (inputEnded && !source.IsEnd()) {
            converter->Restart();
            fedFrames = madeFrames = 0;
            inputEnded = false;
        }
        if (pitched) FollowPitch();
        const size_t made = converter->Output(out.data(), frames);
        // Drained once a block comes out short, or (at a fixed ratio) once the
        // input has ended and every frame it gives has come out.
        madeFrames += made;
        const uint64_t due = (fedFrames * outRate + sourceRate - 1) / sourceRate;
        drained = made < frames || (!pitched && inputEnded && madeFrames >= due);
        AddFloats(sum, out.data(), static_cast<uint32_t>(made), sourceChannels, gains);
        return static_cast<uint32_t>(made);
    }
    if (sourceBits == 16 && sourceChannels == outChannels && started && gain.Same(gains)) {
        // The common case: a steady 16-bit voice at the output's rate and channels.
        uint32_t got = 0;
        const uint8_t* bytes = ReadRaw(frames, got);
        const size_t samples = size_t{got} * sourceChannels;
        if (!gains.Even()) {
            kernels::AddScaledPair16(sum, bytes, samples, gains.left, gains.right);
        } else if (gains.left == 1.0f) {
            kernels::AddSamples16(sum, bytes, samples);
        } else {
            kernels::AddScaled16(sum, bytes, samples, gains.left);
        }
        return got;
    }
    const uint32_t got = ReadFrames(frames);
    AddFloats(sum, in.data(), got, sourceChannels, gains);
    return got;
}

void Velmora_HighVoice::AddFloats(int32_t* sum, const float* frames, uint32_t count,
                                  uint16_t channels, ChannelGains gains) {
    const ChannelGains from = started ? gain : gains;
    started = true;
    gain = gains;
    if (count == 0) return;
    if (!(from == gains) || !gains.Even()) {
        AddFloatsApart(sum, frames, count, channels, from, gains);
        return;
    }
    const float volume = gains.left;
    if (channels == outChannels) {
        kernels::AddScaledFloats(sum, frames, size_t{count} * channels, volume);
    } else if (outChannels == 2) {
        kernels::AddSpreadFloats(sum, frames, count, volume);
    } else {
        // Stereo into mono: the mean of the two channels.
        for (uint32_t f = 0; f < count; ++f) {
            sum[f] += Product(0.5f * (frames[2 * f] + frames[2 * f + 1]), volume);
        }
    }
}

void Velmora_HighVoice::AddFloatsApart(int32_t* sum, const float* frames, uint32_t count,
                                       uint16_t channels, ChannelGains from, ChannelGains to) {
    if (from == to && outChannels == 2) {
        if (channels == 2) {
            kernels::AddScaledPairFloats(sum, frames, count, to.left, to.right);
        } else {
            kernels::AddSpreadPairFloats(sum, frames, count, to.left, to.right);
        }
        return;
    }
    for (uint32_t f = 0; f < count; ++f) {
        const float left = from.left == to.left ? to.left : RampGain(from.left, to.left, f, count);
        const float right =
            from.right == to.right ? to.right : RampGain(from.right, to.right, f, count);
        const float* frame = frames + size_t{f} * channels;
        int32_t* target = sum + size_t{f} * outChannels;
        if (outChannels == 1) {
            // A mono output has one gain; stereo folds to the mean of its channels.
            target[0] += Product(channels == 2 ? 0.5f * (frame[0] + frame[1]) : frame[0], left);
        } else {
            target[0] += Product(frame[0], left);
            target[1] += Product(frame[channels == 2 ? 1 : 0], right);
        }
    }
}

void Velmora_HighVoice::AddConverted(int32_t* sum, const uint8_t* block, uint32_t bytes, bool wide,
                                     ChannelGains gains) {
    gains = Held(gains);
    const uint32_t samples =
        std::min<uint32_t>(wide ? bytes / 2 : bytes, static_cast<uint32_t>(out.size()));
    for (uint32_t i = 0; i < samples; ++i) {
        if (wide) {
            int16_t s;
            std::memcpy(&s, block + 2 * i, 2);
            out[i] = s;
        } else {
            out[i] = (static_cast<float>(block[i]) - velmora::kConverterZero8) * 256.0f;
        }
    }
    AddFloats(sum, out.data(), samples / outChannels, outChannels, gains);
}
