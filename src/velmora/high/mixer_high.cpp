// The high-quality mode's mixing pass: every source read through its own
// state (gain ramp, rate converter, exact loops), summed in 32 bits and
// saturated once per output sample.

#include <algorithm>
#include <cstring>
#include <memory>

#include "velmora/filer.h"
#include "velmora/high/highvoice.h"
#include "velmora/high/variable_converter.h"
#include "velmora/kernels/kernels_high.h"
#include "velmora/mixer.h"
#include "velmora/resampler.h"
#include "velmora/sample_limits.h"

void Velmora_Mixer::SetQuality(int32_t quality) {
    const bool wantHigh = quality == kQualityHigh;
    if (wantHigh) {
        const uint32_t samples = GetOutputBits() == 16 ? blockSize / 2 : blockSize;
        wideSum.assign(samples, 0);
        wideSumZero = true;
    }
    high = wantHigh;
    for (Velmora_Filer* source : Velmora_Filer::List().Snapshot()) {
        if (source->IsOpening() || !source->IsOpen()) continue;
        // Leaving the mode drops the state, so a later return starts afresh.
        if (!high) {
            source->SetHighVoice(nullptr);
        } else {
            PrepareVariable(*source);
            PrepareSource(*source);
        }
    }
    if (!high) wideSum = std::vector<int32_t>();
}

// The variable converter's filter is made once, here on the host thread, when
// the first pitched sound needs it: a mode without pitch never makes it.
void Velmora_Mixer::PrepareVariable(const Velmora_Filer& source) const {
    if (high && source.Pitched()) Velmora_VariableConverter::PrepareTable();
}

void Velmora_Mixer::PrepareSource(Velmora_Filer& source) {
    if (!high || !source.IsReady()) return;
    const uint32_t outFrame = GetOutputFrameBytes();
    if (outFrame == 0) return;
    const uint32_t frames = blockSize / outFrame;
    Velmora_HighVoice* voice = source.HighVoice();
    if (voice && voice->Fits(GetOutputRate(), GetOutputChannels(), frames)) return;
    source.SetHighVoice(
        std::make_unique<Velmora_HighVoice>(source, GetOutputRate(), GetOutputChannels(), frames));
}

// At its end a sound plays out what its converter still holds first.
bool Velmora_Mixer::PlaysOut(Velmora_Filer& source) {
    const Velmora_HighVoice* voice = source.HighVoice();
    return voice && voice->HoldsOutput() && !source.IsPaused() && !source.IsReleaseRequested() &&
           source.IsEnd();
}

void Velmora_Mixer::MixHigh() {
    // The saturation writes the whole block and leaves the sum at zero; only
    // a pass that stopped before it leaves a sum to clear.
    passSoundBytes = 0;
    if (!wideSumZero) std::fill(wideSum.begin(), wideSum.end(), 0);
    wideSumZero = false;
    RunEffects();
    highMixed = 0;
    MixSources();
    SaturateWideSum();
    MeasurePeaks();
    soundBytes.store(passSoundBytes);
}

bool Velmora_Mixer::MixOneHigh(Velmora_Filer* source) {
    Span span{0, 0, false};  // a count of 0 mixes the whole block
    bool plays = true;
    if (source->Timed()) {
        if (!SpanOf(*source, span)) return false;  // starts in a later pass
        if (span.stops) source->RequestRelease();
        plays = span.count > 0;
    }
    if (plays && !source->IsPaused() && source->IsReady()) {
        MixSourceHigh(source, span.first, span.count);
    }
    return !PlaysOut(*source) && source->AfterBlock();
}

void Velmora_Mixer::MixSourceHigh(Velmora_Filer* source, uint32_t first, uint32_t count) {
    // Far beyond full scale either way, so the output is as unheld.
    if (++highMixed % kSourcesPerHold == 0) HoldWideSum();
    const uint32_t outFrame = GetOutputFrameBytes();
    if (outFrame == 0 || source->GetChannels() == 0 || source->GetBitsPerSample() == 0) return;
    // A source that started without its state (one made outside a command)
    // gets it here, once.
    PrepareSource(*source);
    Velmora_HighVoice* voice = source->HighVoice();
    if (!voice->Converts()) {
        MixConvertedHigh(source, first, count);
        return;
    }
    int32_t* from = wideSum.data() + size_t{first} * GetOutputChannels();
    const uint32_t made =
        voice->AddInto(from, count ? count : blockSize / outFrame, source->Gains());
    chainEndBytes = (first + made) * outFrame;
    passSoundBytes = std::max(passSoundBytes, chainEndBytes);
}

// Without a band-limited converter (a build without one): the exact mode's
// converter, per block, then the same ramp and wide sum.
void Velmora_Mixer::MixConvertedHigh(Velmora_Filer* source, uint32_t first, uint32_t count) {
    const uint32_t srcRate = source->GetRate();
    const uint32_t n = SourceBytesFor(*source, count);
    if (srcRate == 0 || n == 0) return;
    const uint32_t outFrame = GetOutputFrameBytes();
    readBlock.resize((size_t{n} + 1) / 2);
    auto* raw = reinterpret_cast<uint8_t*>(readBlock.data());
    const int32_t read = source->ReadLooping(raw, static_cast<int32_t>(n));
    const uint32_t got = read > 0 ? static_cast<uint32_t>(read) : 0;
    const uint32_t m = ConvertedBytes(*source, got, n, count);
    convertBlock.resize((size_t{m} + 1) / 2);
    auto* converted = reinterpret_cast<uint8_t*>(convertBlock.data());
    const uint32_t written = converter->ResamplePitched(
        converted, m, raw, got, srcRate, static_cast<uint8_t>(source->GetBitsPerSample()),
        static_cast<uint8_t>(source->GetChannels()), source->GetPitch());
    source->HighVoice()->AddConverted(wideSum.data() + size_t{first} * GetOutputChannels(),
                                      converted, written, GetOutputBits() == 16, source->Gains());
    chainEndBytes = first * outFrame + written;
    passSoundBytes = std::max(passSoundBytes, chainEndBytes);
}

void Velmora_Mixer::HoldWideSum() {
    constexpr int32_t kHold = 1 << 30;
    for (int32_t& s : wideSum) s = std::clamp(s, -kHold, kHold);
}

void Velmora_Mixer::SaturateWideSum() {
    if (GetOutputBits() == 16) {
        velmora::kernels::SaturateSum16(buffer.data(), wideSum.data(), wideSum.size());
        // An odd last byte no whole sample covers stays silent.
        const size_t covered = 2 * wideSum.size();
        if (blockSize > covered) std::memset(Bytes() + covered, 0, blockSize - covered);
    } else {
        velmora::kernels::SaturateSum8(Bytes(), wideSum.data(), wideSum.size());
    }
    wideSumZero = true;
}
