#include "velmora/resampler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "velmora/kernels/kernels.h"
#include "velmora/math.h"

namespace {

constexpr const char* kWidthError = "Resampling Error (UnitBits) ";
constexpr const char* kChannelError = "Resampling Error (Channels) ";
constexpr const char* kRateError = "Resampling Error (SamplingFrequency)";

// A byte block a stage reads: the caller's source or a scratch block.
struct Block {
    const uint8_t* data;
    size_t length;
};

// A stage's own failure; the stage's handler replaces it with its message.
class StageFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 16-bit data is read and written as whole little-endian samples only.
void RequireSamples16(size_t length, const char* block) {
    if (length % 2 != 0) {
        throw StageFailure(std::string("16-bit view of an odd-length ") + block + " block");
    }
}

uint8_t* Grow(std::vector<uint8_t>& scratch, size_t length) {
    if (scratch.size() < length) scratch.resize(length);
    return scratch.data();
}

int16_t Load16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void Store16(uint8_t* p, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(bits & 0xFF);
    p[1] = static_cast<uint8_t>(bits >> 8);
}

// 8-bit (zero level 128) to 16-bit: (u - 128) * 256, whose low byte is 0 and
// whose high byte is u with its top bit flipped.
Block WidenTo16(Block in, std::vector<uint8_t>& scratch) {
    uint8_t* out = Grow(scratch, in.length * 2);
    for (size_t i = 0; i < in.length; ++i) {
        out[2 * i] = 0;
        out[2 * i + 1] = static_cast<uint8_t>(in.data[i] ^ 0x80);
    }
    return {out, in.length * 2};
}

// 16-bit to 8-bit: (s >> 8) + 128 in 8 bits, the high byte with its top bit flipped.
Block NarrowTo8(Block in, std::vector<uint8_t>& scratch) {
    RequireSamples16(in.length, "source");
    const size_t length = in.length / 2;
    uint8_t* out = Grow(scratch, length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(in.data[2 * i + 1] ^ 0x80);
    return {out, length};
}

Block MonoToStereo(Block in, bool wide, std::vector<uint8_t>& scratch) {
    if (wide) RequireSamples16(in.length, "channel input");
    uint8_t* out = Grow(scratch, in.length * 2);
    if (wide) {
        for (size_t i = 0; i < in.length; i += 2) {
            std::memcpy(out + 2 * i, in.data + i, 2);
            std::memcpy(out + 2 * i + 2, in.data + i, 2);
        }
    } else {
        for (size_t i = 0; i < in.length; ++i) out[2 * i] = out[2 * i + 1] = in.data[i];
    }
    return {out, in.length * 2};
}

// 16-bit frames give the average of their halves, each truncated toward zero;
// 8-bit frames give the saturated sum about 127. A trailing incomplete frame
// is dropped, so a 16-bit result always holds whole samples.
Block StereoToMono(Block in, bool wide, std::vector<uint8_t>& scratch) {
    const size_t sampleBytes = wide ? 2 : 1;
    if (wide) RequireSamples16(in.length, "channel input");
    const size_t frames = in.length / (2 * sampleBytes);
    uint8_t* out = Grow(scratch, frames * sampleBytes);
    if (wide) {
        for (size_t f = 0; f < frames; ++f) {
            const auto left = static_cast<int16_t>(Load16(in.data + 4 * f) / 2);
            const auto right = static_cast<int16_t>(Load16(in.data + 4 * f + 2) / 2);
            Store16(out + 2 * f, AddSample16(left, right));
        }
    } else {
        for (size_t f = 0; f < frames; ++f) out[f] = AddSample8(in.data[2 * f], in.data[2 * f + 1]);
    }
    return {out, frames * sampleBytes};
}

// The last whole input frame, as the pick kernels take it; inFrames is at
// least 1, and a block of the converter's uint32 length has fewer than 2^32.
uint32_t LastFrame(size_t inFrames) {
    if (inFrames - 1 > UINT32_MAX) throw StageFailure("rate input of too many frames");
    return static_cast<uint32_t>(inFrames - 1);
}

// Calls copy(j, k) for every output frame j and its input frame k =
// floor(j * step) limited to the last, the positions found a chunk at a time.
template <class Copy>
void ForEachPick(size_t outFrames, double step, uint32_t last, Copy copy) {
    constexpr size_t kChunk = 256;
    uint32_t frames[kChunk];
    for (size_t done = 0; done < outFrames;) {
        const size_t n = std::min(kChunk, outFrames - done);
        velmora::kernels::PickPositions(frames, done, n, step, last);
        for (size_t i = 0; i < n; ++i) copy(done + i, frames[i]);
        done += n;
    }
}

// Output frame j repeats input frame floor(j * step), limited to the last
// whole input frame; inFrames is at least 1.
template <size_t FrameBytes>
void PickFrames(uint8_t* dst, size_t outFrames, const uint8_t* in, size_t inFrames, double step) {
    const uint32_t last = LastFrame(inFrames);
    if constexpr (FrameBytes == 4) {
        velmora::kernels::Pick32(dst, in, outFrames, step, last);
    } else {
        ForEachPick(outFrames, step, last, [&](size_t j, uint32_t k) {
            std::memcpy(dst + j * FrameBytes, in + size_t{k} * FrameBytes, FrameBytes);
        });
    }
}

// The same pick from mono input into stereo output: frame j is input sample
// floor(j * step) twice, as the channel stage's doubled block would give it.
template <size_t SampleBytes>
void SpreadFrames(uint8_t* dst, size_t outFrames, const uint8_t* in, size_t inSamples,
                  double step) {
    ForEachPick(outFrames, step, LastFrame(inSamples), [&](size_t j, uint32_t k) {
        // The sample twice, written as one frame.
        uint8_t frame[2 * SampleBytes];
        std::memcpy(frame, in + size_t{k} * SampleBytes, SampleBytes);
        std::memcpy(frame + SampleBytes, frame, SampleBytes);
        std::memcpy(dst + 2 * j * SampleBytes, frame, sizeof frame);
    });
}

// The rate stage's checks, in its order; false when there is nothing to write.
bool RateStageWrites(uint32_t dstLength, size_t inLength, uint32_t sourceRate, uint32_t outRate,
                     bool wide) {
    if (sourceRate == 0) throw StageFailure("source rate 0");
    if (wide) {
        RequireSamples16(inLength, "rate input");
        RequireSamples16(dstLength, "destination");
    }
    // An output rate of 0 asks for no output at all.
    return outRate != 0;
}

// Mono input into stereo output with a rate change in one pass, without the
// doubled block. At half the output rate (the common 22.05 into 44.1 kHz)
// frame j is sample j / 2 exactly, so whole runs are spread at once.
size_t SpreadRate(uint8_t* dst, uint32_t dstLength, Block in, uint32_t sourceRate, uint32_t outRate,
                  bool wide, double step) {
    if (!RateStageWrites(dstLength, in.length * 2, sourceRate, outRate, wide)) return 0;
    const size_t sampleBytes = wide ? 2u : 1u;
    const size_t inSamples = in.length / sampleBytes;
    const size_t outFrames = dstLength / (2 * sampleBytes);
    if (inSamples == 0) return 0;
    if (step == 0.5) {
        const size_t spread = std::min(inSamples, outFrames / 2);
        if (wide) {
            velmora::kernels::SpreadHalfRate16(dst, in.data, spread);
        } else {
            velmora::kernels::SpreadHalfRate8(dst, in.data, spread);
        }
        // Frames past the spread ones repeat the last sample (or, when the
        // output ends first, the one odd frame left is sample `spread`).
        const size_t done = 2 * spread;
        const size_t from = std::min(spread, inSamples - 1);
        for (size_t j = done; j < outFrames; ++j) {
            const uint8_t* sample = in.data + from * sampleBytes;
            std::memcpy(dst + 2 * j * sampleBytes, sample, sampleBytes);
            std::memcpy(dst + (2 * j + 1) * sampleBytes, sample, sampleBytes);
        }
    } else if (wide) {
        SpreadFrames<2>(dst, outFrames, in.data, inSamples, step);
    } else {
        SpreadFrames<1>(dst, outFrames, in.data, inSamples, step);
    }
    return outFrames * 2 * sampleBytes;
}

size_t ChangeRate(uint8_t* dst, uint32_t dstLength, Block in, uint32_t sourceRate, uint32_t outRate,
                  bool wide, bool stereo, double step) {
    if (!RateStageWrites(dstLength, in.length, sourceRate, outRate, wide)) return 0;
    const size_t frameBytes = (wide ? 2u : 1u) * (stereo ? 2u : 1u);
    const size_t inFrames = in.length / frameBytes;
    const size_t outFrames = dstLength / frameBytes;
    if (inFrames == 0) return 0;
    switch (frameBytes) {
        case 1:
            PickFrames<1>(dst, outFrames, in.data, inFrames, step);
            break;
        case 2:
            PickFrames<2>(dst, outFrames, in.data, inFrames, step);
            break;
        default:
            PickFrames<4>(dst, outFrames, in.data, inFrames, step);
            break;
    }
    return outFrames * frameBytes;
}

// The copy that ends a conversion without a rate change. It lies outside the
// stage handlers, so a destination too small is a plain range error.
uint32_t CopyOut(uint8_t* dst, uint32_t dstLength, Block block) {
    if (block.length > dstLength) {
        throw std::out_of_range("converted block of " + std::to_string(block.length) +
                                " bytes exceeds destination of " + std::to_string(dstLength));
    }
    if (block.length > 0) std::memcpy(dst, block.data, block.length);
    return static_cast<uint32_t>(block.length);
}

// Runs one stage; any failure inside becomes the stage's engine error, logged
// first when logger is given.
template <class Stage>
auto Guarded(const char* message, const Velmora_Object* logger, Stage&& stage) {
    try {
        return stage();
    } catch (const std::exception& failure) {
        if (logger) logger->Log("%s", failure);
        RaiseError(message);
    }
}

}  // namespace

Velmora_Resampler::Velmora_Resampler() : Velmora_Object("velmora.resampler.Velmora_Resampler") {}

uint32_t Velmora_Resampler::ResamplePitched(uint8_t* dst, uint32_t dstLength, const uint8_t* src,
                                            uint32_t length, uint32_t sourceRate,
                                            uint8_t sourceBits, uint8_t sourceChannels,
                                            float ratio) {
    // In force for this one call, whatever it raises.
    struct Restore {
        float& held;
        ~Restore() { held = 1.0f; }
    } restore{pitch};
    pitch = ratio;
    return Resample(dst, dstLength, src, length, sourceRate, sourceBits, sourceChannels);
}

uint32_t Velmora_Resampler::Resample(uint8_t* dst, uint32_t dstLength, const uint8_t* src,
                                     uint32_t length, uint32_t sourceRate, uint8_t sourceBits,
                                     uint8_t sourceChannels) {
    const uint8_t outBits = GetOutputBits();
    const uint8_t outChannels = GetOutputChannels();
    const uint32_t outRate = GetOutputRate();
    // Only the output's side is tested: a differing source is taken to be the
    // other of 8 and 16 bits, the other of mono and stereo.
    const bool wide = outBits == 16;
    const bool stereo = outChannels == 2;
    const bool sameRate = outRate == sourceRate && pitch == 1.0f;

    Block block{src, length};
    if (outBits != sourceBits) {
        block = Guarded(kWidthError, nullptr, [&] {
            return wide ? WidenTo16(block, widthBlock) : NarrowTo8(block, widthBlock);
        });
    }
    if (outChannels == sourceChannels && sameRate) return CopyOut(dst, dstLength, block);

    if (stereo && outChannels != sourceChannels && !sameRate) {
        // The channel stage's only check, then both stages in one pass.
        if (wide) {
            Guarded(kChannelError, this, [&] { RequireSamples16(block.length, "channel input"); });
        }
        return static_cast<uint32_t>(Guarded(kRateError, nullptr, [&] {
            return SpreadRate(dst, dstLength, block, sourceRate, outRate, wide,
                              RateStep(sourceRate, outRate, pitch));
        }));
    }
    if (outChannels != sourceChannels) {
        block = Guarded(kChannelError, this, [&] {
            return stereo ? MonoToStereo(block, wide, channelBlock)
                          : StereoToMono(block, wide, channelBlock);
        });
    }
    if (sameRate) return CopyOut(dst, dstLength, block);

    return static_cast<uint32_t>(Guarded(kRateError, nullptr, [&] {
        return ChangeRate(dst, dstLength, block, sourceRate, outRate, wide, stereo,
                          RateStep(sourceRate, outRate, pitch));
    }));
}
