#include "velmora/highvoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "velmora/filer.h"

#ifdef VELMORA_HAVE_SOXR
#include <soxr.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// One source's product is held within this before it is summed: far beyond
// full scale, so the output saturates as it would without the hold, and the
// mixer's sum of up to kSourcesPerHold such sources stays within 32 bits.
constexpr float kProductHold = 1048576.0f;
// A gain this high already sends one step of a 16-bit sample to full scale.
constexpr float kHighestGain = 65536.0f;

// Rounded to nearest (ties to even), as the SSE2 conversion rounds.
int32_t Product(float sample, float gain) {
    const float p = std::clamp(sample * gain, -kProductHold, kProductHold);
    return static_cast<int32_t>(std::nearbyint(p));
}

int16_t Load16(const uint8_t* p) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
}

// sum[i] += x[i] for count 16-bit samples: the gain of exactly 1.
void AddSamples16(int32_t* sum, const uint8_t* x, size_t count) {
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        auto* to = reinterpret_cast<__m128i*>(sum + i);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), lo));
        _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1), hi));
    }
#endif
    for (; i < count; ++i) sum[i] += Load16(x + 2 * i);
}

#ifdef __SSE2__
__m128i Products(__m128 x, __m128 gain) {
    const __m128 p = _mm_mul_ps(x, gain);
    const __m128 held =
        _mm_min_ps(_mm_max_ps(p, _mm_set1_ps(-kProductHold)), _mm_set1_ps(kProductHold));
    return _mm_cvtps_epi32(held);
}
#endif

// sum[i] += Product(x[i], gain) for count 16-bit samples.
void AddScaled16(int32_t* sum, const uint8_t* x, size_t count, float gain) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        auto* to = reinterpret_cast<__m128i*>(sum + i);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), Products(_mm_cvtepi32_ps(lo), g)));
        _mm_storeu_si128(to + 1,
                         _mm_add_epi32(_mm_loadu_si128(to + 1), Products(_mm_cvtepi32_ps(hi), g)));
    }
#endif
    for (; i < count; ++i) sum[i] += Product(Load16(x + 2 * i), gain);
}

// sum[i] += Product(x[i], gain) for count float samples.
void AddScaledFloats(int32_t* sum, const float* x, size_t count, float gain) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= count; i += 4) {
        auto* to = reinterpret_cast<__m128i*>(sum + i);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), Products(_mm_loadu_ps(x + i), g)));
    }
#endif
    for (; i < count; ++i) sum[i] += Product(x[i], gain);
}

// Mono into stereo: both samples of frame f += Product(x[f], gain).
void AddSpreadFloats(int32_t* sum, const float* x, size_t frames, float gain) {
    size_t f = 0;
#ifdef __SSE2__
    const __m128 g = _mm_set1_ps(gain);
    for (; f + 4 <= frames; f += 4) {
        const __m128i p = Products(_mm_loadu_ps(x + f), g);
        auto* to = reinterpret_cast<__m128i*>(sum + 2 * f);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), _mm_unpacklo_epi32(p, p)));
        _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1), _mm_unpackhi_epi32(p, p)));
    }
#endif
    for (; f < frames; ++f) {
        const int32_t v = Product(x[f], gain);
        sum[2 * f] += v;
        sum[2 * f + 1] += v;
    }
}

// Gain of frame f of n: from the last block's gain to the target, exactly the
// target on the last frame.
float RampGain(float from, float to, uint32_t f, uint32_t n) {
    const float t = static_cast<float>(f + 1) / static_cast<float>(n);
    return f + 1 == n ? to : from * (1.0f - t) + to * t;
}

#ifdef VELMORA_HAVE_SOXR
soxr_t AsSoxr(void* converter) { return static_cast<soxr_t>(converter); }
#endif

}  // namespace

Velmora_HighVoice::Velmora_HighVoice(Velmora_Filer& owner, uint32_t rate, uint16_t channels,
                                     uint32_t frames)
    : source(owner),
      outRate(rate),
      outChannels(channels),
      blockFrames(frames),
      sourceRate(owner.GetRate()),
      sourceChannels(owner.GetChannels()),
      sourceBits(owner.GetBitsPerSample()) {
    // A block's worth of source frames, and a few more for the converter's own reads.
    const uint64_t perBlock = sourceRate ? uint64_t{frames} * sourceRate / std::max(rate, 1u) : 0;
    inCapacity = static_cast<uint32_t>(std::min<uint64_t>(perBlock + 64, 1u << 24));
    const size_t frameBytes = size_t{sourceChannels} * sourceBits / 8u;
    raw.resize(inCapacity * frameBytes);
    in.resize(size_t{inCapacity} * sourceChannels);
    // Converted frames: the band-limited converter's, or the exact converter's block.
    out.resize(size_t{frames} * std::max(sourceChannels, channels));
#ifdef VELMORA_HAVE_SOXR
    if (sourceRate != outRate && sourceRate && outRate && sourceChannels) {
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        soxr_t made =
            soxr_create(sourceRate, outRate, sourceChannels, &error, nullptr, &quality, nullptr);
        if (error || !made) throw std::runtime_error("Cannot make the rate converter");
        converter = made;
        soxr_set_input_fn(made, reinterpret_cast<soxr_input_fn_t>(&FeedConverter), this,
                          inCapacity);
    }
#endif
}

Velmora_HighVoice::~Velmora_HighVoice() {
#ifdef VELMORA_HAVE_SOXR
    if (converter) soxr_delete(AsSoxr(converter));
#endif
}

bool Velmora_HighVoice::Fits(uint32_t rate, uint16_t channels, uint32_t frames) const {
    return rate == outRate && channels == outChannels && frames == blockFrames &&
           source.GetRate() == sourceRate && source.GetChannels() == sourceChannels &&
           source.GetBitsPerSample() == sourceBits;
}

bool Velmora_HighVoice::Converts() const { return sourceRate == outRate || converter; }

uint32_t Velmora_HighVoice::ReadRaw(uint32_t frames) {
    frames = std::min(frames, inCapacity);
    const uint32_t frameBytes = uint32_t{sourceChannels} * sourceBits / 8u;
    if (frameBytes == 0) return 0;
    const int32_t got = source.ReadLooping(raw.data(), static_cast<int32_t>(frames * frameBytes));
    return got > 0 ? static_cast<uint32_t>(got) / frameBytes : 0;
}

uint32_t Velmora_HighVoice::ReadFrames(uint32_t frames) {
    const uint32_t whole = ReadRaw(frames);
    const size_t samples = size_t{whole} * sourceChannels;
    if (sourceBits == 16) {
        for (size_t i = 0; i < samples; ++i) in[i] = Load16(raw.data() + 2 * i);
    } else {
        // 8-bit samples are centred on 128, as the format has them.
        for (size_t i = 0; i < samples; ++i) in[i] = (static_cast<float>(raw[i]) - 128.0f) * 256.0f;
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
    return frames;
}

uint32_t Velmora_HighVoice::AddInto(int32_t* sum, uint32_t frames, float volume) {
    frames = std::min(frames, blockFrames);
    volume = std::min(volume, kHighestGain);
#ifdef VELMORA_HAVE_SOXR
    if (converter) {
        soxr_t soxr = AsSoxr(converter);
        // Input that ended once (a source at its end) may go on after a seek.
        if (inputEnded && !source.IsEnd()) {
            soxr_clear(soxr);
            soxr_set_input_fn(soxr, reinterpret_cast<soxr_input_fn_t>(&FeedConverter), this,
                              inCapacity);
            inputEnded = false;
        }
        const size_t made = soxr_output(soxr, out.data(), frames);
        AddFloats(sum, out.data(), static_cast<uint32_t>(made), sourceChannels, volume);
        return static_cast<uint32_t>(made);
    }
#endif
    if (sourceBits == 16 && sourceChannels == outChannels && started && gain == volume) {
        // The common case: a steady 16-bit voice at the output's rate and channels.
        const uint32_t got = ReadRaw(frames);
        const size_t samples = size_t{got} * sourceChannels;
        if (volume == 1.0f) {
            AddSamples16(sum, raw.data(), samples);
        } else {
            AddScaled16(sum, raw.data(), samples, volume);
        }
        return got;
    }
    const uint32_t got = ReadFrames(frames);
    AddFloats(sum, in.data(), got, sourceChannels, volume);
    return got;
}

void Velmora_HighVoice::AddFloats(int32_t* sum, const float* frames, uint32_t count,
                                  uint16_t channels, float volume) {
    const float from = started ? gain : volume;
    started = true;
    gain = volume;
    if (count == 0) return;
    if (channels == outChannels && from == volume) {
        AddScaledFloats(sum, frames, size_t{count} * channels, volume);
        return;
    }
    if (channels == 1 && outChannels == 2 && from == volume) {
        AddSpreadFloats(sum, frames, count, volume);
        return;
    }
    for (uint32_t f = 0; f < count; ++f) {
        const float g = from == volume ? volume : RampGain(from, volume, f, count);
        const float* frame = frames + size_t{f} * channels;
        int32_t* target = sum + size_t{f} * outChannels;
        if (channels == outChannels) {
            for (uint16_t c = 0; c < channels; ++c) target[c] += Product(frame[c], g);
        } else if (outChannels == 2) {
            const int32_t v = Product(frame[0], g);
            target[0] += v;
            target[1] += v;
        } else {
            // Stereo into mono: the mean of the two channels.
            target[0] += Product(0.5f * (frame[0] + frame[1]), g);
        }
    }
}

void Velmora_HighVoice::AddConverted(int32_t* sum, const uint8_t* block, uint32_t bytes, bool wide,
                                     float volume) {
    volume = std::min(volume, kHighestGain);
    const uint32_t samples =
        std::min<uint32_t>(wide ? bytes / 2 : bytes, static_cast<uint32_t>(out.size()));
    for (uint32_t i = 0; i < samples; ++i) {
        if (wide) {
            int16_t s;
            std::memcpy(&s, block + 2 * i, 2);
            out[i] = s;
        } else {
            out[i] = (static_cast<float>(block[i]) - 128.0f) * 256.0f;
        }
    }
    AddFloats(sum, out.data(), samples / outChannels, outChannels, volume);
}
