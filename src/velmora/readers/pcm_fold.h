#pragma once
// How decoded samples become what a reader delivers: the output's width, and
// at most two channels (more are folded by a downmix). The rules live here.

#include <cstdint>
#include <vector>

// Where a channel plays; the speakers a channel mask or a codec's order names.
enum class Speaker : uint8_t {
    FrontLeft,
    FrontRight,
    FrontCenter,
    LowFrequency,
    BackLeft,
    BackRight,
    FrontLeftOfCenter,
    FrontRightOfCenter,
    BackCenter,
    SideLeft,
    SideRight,
    TopCenter,
    TopFrontLeft,
    TopFrontCenter,
    TopFrontRight,
    TopBackLeft,
    TopBackCenter,
    TopBackRight,
    Unknown,
};

// The speakers of the usual WAVE (and FLAC) order for a channel count, used
// where a file names none: 3 FL FR FC, 4 FL FR BL BR, 5 FL FR FC BL BR,
// 6 FL FR FC LFE BL BR, 7 FL FR FC LFE BC SL SR, 8 FL FR FC LFE BL BR SL SR.
std::vector<Speaker> WaveOrder(uint16_t channels);
// The speakers a WAVE channel mask names, lowest bit first; the usual order
// when the mask names fewer speakers than there are channels.
std::vector<Speaker> SpeakersOfMask(uint32_t mask, uint16_t channels);

// Turns decoded frames into delivered ones. Integer samples come left-justified
// in 32 bits, float samples at full scale +-1.0.
// Width: exact mode cuts an integer sample with an arithmetic shift (as the
// converter cuts 16 bits to 8) and floors a scaled float; high mode rounds
// both to nearest; either saturates. 8-bit output is unsigned (128 is zero).
// Channels: up to two pass as they are; three to eight are folded to the
// output's channels by a fixed downmix (DownmixWeights).
class PcmFolder final {
public:
    PcmFolder() = default;
    PcmFolder(uint16_t sourceChannels, std::vector<Speaker> speakers, uint16_t outputChannels,
              uint16_t outputBits);

    uint16_t Channels() const { return channels; }  // delivered
    uint16_t Bits() const { return bits; }
    uint32_t FrameBytes() const { return uint32_t{channels} * bits / 8u; }
    uint16_t SourceChannels() const { return sourceChannels; }
    // False when frames pass with their own channels, only the width changed.
    bool Downmixes() const { return !weights.empty(); }

    void FromInt32(const int32_t* in, uint32_t frames, uint8_t* out, bool round) const;
    void FromInt16(const int16_t* in, uint32_t frames, uint8_t* out, bool round) const;
    void FromFloat(const float* in, uint32_t frames, uint8_t* out, bool round) const;
    // Planar integer samples of `sourceBits` bits, right-justified (libFLAC's
    // blocks), frames [first, first + frames) of each plane.
    void FromPlanar(const int32_t* const* planes, uint32_t first, uint32_t frames,
                    uint32_t sourceBits, uint8_t* out, bool round) const;

private:
    template <class Sample>
    void Fold(Sample sample, uint32_t frames, uint8_t* out, bool round) const;

    uint16_t sourceChannels = 0;
    uint16_t channels = 0;
    uint16_t bits = 16;
    // Downmix weights, weights[o * sourceChannels + c] for output channel o;
    // empty when nothing is folded.
    std::vector<double> weights;
};

// The downmix of a set of speakers into one (mono) or two (left, right)
// channels, row by row. Front left/right (and left/right of centre, top front
// left/right) go to their side at 1; centre (and top centre, top front
// centre) to both at 1/sqrt(2); back and side left/right (and top back
// left/right) to their side at 1/sqrt(2); back centre (and top back centre)
// to both at 1/2; unknown speakers as centre; the low-frequency channel is
// dropped. Mono sums each speaker's left and right weights. Every row is then
// divided by its sum, so full scale in every channel stays full scale.
std::vector<double> DownmixWeights(const std::vector<Speaker>& speakers, uint16_t outputChannels);
