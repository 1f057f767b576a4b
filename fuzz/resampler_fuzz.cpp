// The format converter with any source format, rate and length into any
// output format the engine accepts, into a destination sized as the mixer
// sizes it or at random. Both blocks are exactly as long as stated, so the
// address sanitizer sees any access past either.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "fuzz_support.h"
#include "support/test_engine.h"
#include "velmora/core.h"
#include "velmora/resampler.h"

namespace {

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000};
constexpr uint32_t kMaxDestination = 1u << 18;  // a block of 65536 stereo 16-bit frames

uint32_t PickRate(fuzzsupport::Reader& in) {
    const uint8_t choice = in.U8();
    if (choice < 200) return kRates[choice % (sizeof kRates / sizeof kRates[0])];
    return in.U32();  // anything, 0 included
}

struct Case {
    uint32_t outRate;
    uint8_t outChannels;
    uint8_t outBits;
    uint32_t blockBytes;
    uint32_t sourceRate;
    uint8_t sourceBits;
    uint8_t sourceChannels;
    bool mixerSized;
};

// The destination length the mixer gives: a whole block for a full read,
// else the output frames that cover the whole source frames read.
uint32_t MixerDestination(const Case& c, uint32_t length, uint32_t fullRead) {
    if (length == fullRead) return c.blockBytes;
    const uint32_t srcFrame = uint32_t{c.sourceChannels} * c.sourceBits / 8u;
    const uint32_t outFrame = uint32_t{c.outChannels} * c.outBits / 8u;
    return static_cast<uint32_t>(uint64_t{length / srcFrame} * c.outRate / c.sourceRate * outFrame);
}

// The read the mixer asks a source for in one block, in whole source frames.
uint64_t MixerRead(const Case& c) {
    const uint32_t srcFrame = uint32_t{c.sourceChannels} * c.sourceBits / 8u;
    const uint32_t outFrame = uint32_t{c.outChannels} * c.outBits / 8u;
    return uint64_t{c.blockBytes / outFrame} * c.sourceRate / c.outRate * srcFrame;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateSharedError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Reader in(data, size);
    Case c{};
    c.outRate = PickRate(in);
    c.outChannels = in.U8() & 1 ? 2 : 1;
    c.outBits = in.U8() & 1 ? 16 : 8;
    const uint32_t outFrame = uint32_t{c.outChannels} * c.outBits / 8u;
    c.blockBytes = (1u + in.U16()) * outFrame;
    c.sourceRate = PickRate(in);
    const uint8_t formatByte = in.U8();
    // Mostly the formats the readers deliver; sometimes any width and count.
    const bool anyFormat = formatByte & 0x80;
    c.sourceBits = anyFormat ? in.U8() : (formatByte & 1 ? 16 : 8);
    c.sourceChannels = anyFormat ? in.U8() : (formatByte & 2 ? 2 : 1);
    c.mixerSized = !anyFormat && (formatByte & 4) && c.sourceRate > 0 && c.outRate > 0;
    const uint32_t randomDestination = in.U32() % kMaxDestination;
    const std::vector<uint8_t> src = in.Take(kMaxDestination);

    // Same format: the mixer does not call the converter.
    if (c.sourceBits == c.outBits && c.sourceChannels == c.outChannels &&
        c.sourceRate == c.outRate) {
        return 0;
    }
    uint32_t length = static_cast<uint32_t>(src.size());
    uint32_t dstLength = randomDestination;
    if (c.mixerSized) {
        // The mixer reads whole frames, at most one block's worth.
        const uint32_t srcFrame = uint32_t{c.sourceChannels} * c.sourceBits / 8u;
        const uint64_t fullRead = MixerRead(c);
        if (fullRead > kMaxDestination) return 0;
        length = static_cast<uint32_t>(std::min<uint64_t>(length / srcFrame * srcFrame, fullRead));
        dstLength = MixerDestination(c, length, static_cast<uint32_t>(fullRead));
        if (dstLength > kMaxDestination) return 0;
    }

    testsupport::TestEngine engine(c.outRate, c.outChannels, c.outBits, c.blockBytes);
    Velmora_Resampler converter;
    std::vector<uint8_t> exactSource(src.begin(), src.begin() + length);
    std::vector<uint8_t> dst(dstLength);
    try {
        converter.Resample(dst.data(), dstLength, exactSource.data(), length, c.sourceRate,
                           c.sourceBits, c.sourceChannels);
    } catch (const std::exception& e) {
        // With the mixer's sizing, a whole-frame read of a playable format
        // must convert: a failure here would end a sound that plays fine.
        if (c.mixerSized) {
            std::fprintf(stderr, "converter refused a block the mixer sized: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
