/*
 * Converts decoded samples, interleaved or planar, integer or float, into interleaved 8-bit or
 * 16-bit output, folding three or more channels down on the way. The PcmFolder constructor decides
 * once whether to fold: an empty weight table means channels pass through, a filled one is a
 * matrix applied to each frame. The From methods wrap their input in a sample(frame, channel)
 * lambda for Fold, which cuts each value to width and stores it with Put. Two 16-bit shortcuts, in
 * FromInt16 and FromPlanar, go round Fold and must give the same bytes as it would.
 */
#include "velmora/readers/pcm_fold.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

constexpr double kHalfPower = 0.70710678118654752440;  // 1/sqrt(2)
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// A 16-bit sample stored in host order, which is the delivered order here.
void Store16(uint8_t* out, size_t index, int32_t value) {
    // Copied with memcpy because out is a plain byte pointer that may not be aligned for int16_t.
    const auto sample = static_cast<int16_t>(value);
    std::memcpy(out + 2 * index, &sample, 2);
}

// One speaker's share of each side before DownmixWeights divides a row by its sum, so only the
// ratios between speakers matter.
struct SpeakerWeights {
    double left;
    double right;
};

SpeakerWeights WeightsOf(Speaker s) {
    switch (s) {
        case Speaker::FrontLeft:
        case Speaker::FrontLeftOfCenter:
        case Speaker::TopFrontLeft:
            return {1.0, 0.0};
        case Speaker::FrontRight:
        case Speaker::FrontRightOfCenter:
        case Speaker::TopFrontRight:
            return {0.0, 1.0};
        case Speaker::BackLeft:
        case Speaker::SideLeft:
        case Speaker::TopBackLeft:
            return {kHalfPower, 0.0};
        case Speaker::BackRight:
        case Speaker::SideRight:
        case Speaker::TopBackRight:
            return {0.0, kHalfPower};
        case Speaker::BackCenter:
        case Speaker::TopBackCenter:
            return {0.5, 0.5};
        case Speaker::LowFrequency:
            return {0.0, 0.0};
        case Speaker::FrontCenter:
        case Speaker::TopCenter:
        case Speaker::TopFrontCenter:
        case Speaker::Unknown:
            break;
    }
    // Centre speakers and unknown ones break out of the switch to here and sound equally on both
    // sides.
    return {kHalfPower, kHalfPower};
}

// Integer sample (left-justified 32 bits) to the output width.
template <int Bits>
int32_t CutInt(int32_t v, bool round) {
    constexpr int shift = 32 - Bits;
    if (!round) return v >> shift;
    // The sum is made in 64 bits because adding half a step can pass INT32_MAX. For 16 bits,
    // 0x7FFFFFFF + 0x8000 shifted by 16 is 32768, which the next line limits to 32767. No lower
    // limit is needed, since rounding only moves a value up.
    const int64_t r = (int64_t{v} + (int64_t{1} << (shift - 1))) >> shift;
    return static_cast<int32_t>(std::min<int64_t>(r, (int64_t{1} << (Bits - 1)) - 1));
}

// Full-scale float to the output width, saturated; NaN is silence. The floor
// by truncation and a step down, which costs no library call.
template <int Bits>
int32_t CutFloat(double x, bool round) {
    constexpr double scale = double(int64_t{1} << (Bits - 1));
    // With 16 bits the scale is 32768, so 0.5 becomes 16384. Adding a half before the floor below
    // turns it into rounding to nearest.
    const double v = x * scale + (round ? 0.5 : 0.0);
    // The negated test also catches NaN, for which every comparison is false; the inner test then
    // fails too and gives 0. Both limits must come before the cast, which is undefined for NaN and
    // for values outside int32_t.
    if (!(v > -scale)) return v <= -scale ? -static_cast<int32_t>(scale) : 0;
    if (v >= scale) return static_cast<int32_t>(scale) - 1;
    const auto t = static_cast<int32_t>(v);
    // The cast truncates toward zero, so a negative fraction needs one step down: -2.5 becomes -2,
    // which is greater than -2.5, and the result is -3.
    return t > v ? t - 1 : t;
}

template <int Bits, class T>
int32_t Cut(T v, bool round) {
    if constexpr (std::is_same_v<T, int32_t>) {
        return CutInt<Bits>(v, round);
    } else {
        return CutFloat<Bits>(v, round);
    }
}

template <class T>
double Normalized(T v) {
    if constexpr (std::is_same_v<T, int32_t>) {
        // Dividing by 2^31 maps INT32_MIN to exactly -1.0 and INT32_MAX to just under 1.0, the
        // same scale as float input.
        return v / 2147483648.0;
    } else {
        return static_cast<double>(v);
    }
}

void Put(uint8_t* out, size_t index, int32_t value, uint16_t bits) {
    if (bits == 16) {
        // The bytes are split by hand so that the low one comes first whatever the host's byte
        // order.
        const auto word = static_cast<uint16_t>(static_cast<int16_t>(value));
        out[2 * index] = static_cast<uint8_t>(word & 0xFF);
        out[2 * index + 1] = static_cast<uint8_t>(word >> 8);
    } else {
        // Moves -128..127 to 0..255, so silence is stored as 128.
        out[index] = static_cast<uint8_t>(value + 128);
    }
}

}  // namespace

std::vector<Speaker> WaveOrder(uint16_t channels) {
    using S = Speaker;
    switch (channels) {
        case 1:
            return {S::FrontCenter};
        case 2:
            return {S::FrontLeft, S::FrontRight};
        case 3:
            return {S::FrontLeft, S::FrontRight, S::FrontCenter};
        case 4:
            return {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight};
        case 5:
            return {S::FrontLeft, S::FrontRight, S::FrontCenter, S::BackLeft, S::BackRight};
        case 6:
            return {S::FrontLeft,    S::FrontRight, S::FrontCenter,
                    S::LowFrequency, S::BackLeft,   S::BackRight};
        case 7:
            return {S::FrontLeft,  S::FrontRight, S::FrontCenter, S::LowFrequency,
                    S::BackCenter, S::SideLeft,   S::SideRight};
        case 8:
            return {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency,
                    S::BackLeft,  S::BackRight,  S::SideLeft,    S::SideRight};
        default:
            // Unknown speakers weigh the same as centre, so such a layout folds to an even mix of
            // its channels.
            return std::vector<Speaker>(channels, S::Unknown);
    }
}

std::vector<Speaker> SpeakersOfMask(uint32_t mask, uint16_t channels) {
    std::vector<Speaker> speakers;
    for (uint32_t bit = 0;
         bit < static_cast<uint32_t>(Speaker::Unknown) && speakers.size() < channels; ++bit) {
        // The enum's order is the mask's bit order, so the bit number is the speaker; reordering
        // Speaker would break this. The loop ends once every channel has a speaker, so surplus
        // higher bits are ignored.
        if (mask & (1u << bit)) speakers.push_back(static_cast<Speaker>(bit));
    }
    return speakers.size() == channels ? speakers : WaveOrder(channels);
}

std::vector<double> DownmixWeights(const std::vector<Speaker>& speakers, uint16_t outputChannels) {
    const size_t n = speakers.size();
    std::vector<double> weights(n * outputChannels, 0.0);
    for (size_t c = 0; c < n; ++c) {
        const SpeakerWeights w = WeightsOf(speakers[c]);
        if (outputChannels == 1) {
            weights[c] = w.left + w.right;
        } else {
            // This branch fills two rows, so outputChannels must be at least 2 when it is not 1.
            weights[c] = w.left;
            weights[n + c] = w.right;
        }
    }
    for (uint16_t o = 0; o < outputChannels; ++o) {
        double sum = 0.0;
        for (size_t c = 0; c < n; ++c) sum += weights[o * n + c];
        // A row without a contributing speaker, such as one of low-frequency channels alone, stays
        // at zero and gives silence instead of a division by zero.
        if (sum <= 0.0) continue;
        // For FL FR FC LFE BL BR the left row sums to 1 + 0.7071 + 0.7071 = 2.4142, which leaves
        // FL at 0.4142 and FC and BL at 0.2929 each.
        for (size_t c = 0; c < n; ++c) weights[o * n + c] /= sum;
    }
    return weights;
}

PcmFolder::PcmFolder(uint16_t sourceChannelCount, std::vector<Speaker> speakers,
                     uint16_t outputChannels, uint16_t outputBits)
    : sourceChannels(sourceChannelCount), bits(outputBits) {
    // Mono and stereo keep their own count even if outputChannels differs, so callers must ask
    // Channels() for what is delivered.
    if (sourceChannels <= 2) {
        channels = sourceChannels;
        return;
    }
    channels = outputChannels;
    // The weight rows are sourceChannels long, so a list of another length, including an empty
    // one, is replaced by the usual order.
    if (speakers.size() != sourceChannels) speakers = WaveOrder(sourceChannels);
    weights = DownmixWeights(speakers, outputChannels);
}

template <class Sample>
void PcmFolder::Fold(Sample sample, uint32_t frames, uint8_t* out, bool round) const {
    using T = decltype(sample(0u, 0u));
    // A width other than 16 is written as 8-bit.
    const bool wide = bits == 16;
    if (weights.empty()) {
        size_t index = 0;
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < channels; ++c, ++index) {
                const T v = sample(f, c);
                Put(out, index, wide ? Cut<16>(v, round) : Cut<8>(v, round), bits);
            }
        }
        return;
    }
    size_t index = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t o = 0; o < channels; ++o, ++index) {
            const double* row = weights.data() + size_t{o} * sourceChannels;
            double sum = 0.0;
            // Mixing stays in double and the width is cut once at the end, so rounding errors do
            // not add up across channels.
            for (uint32_t c = 0; c < sourceChannels; ++c) sum += row[c] * Normalized(sample(f, c));
            Put(out, index, wide ? CutFloat<16>(sum, round) : CutFloat<8>(sum, round), bits);
        }
    }
}

void PcmFolder::FromInt32(const int32_t* in, uint32_t frames, uint8_t* out, bool round) const {
    const uint32_t n = sourceChannels;
    Fold([in, n](uint32_t f, uint32_t c) { return in[size_t{f} * n + c]; }, frames, out, round);
}

void PcmFolder::FromInt16(const int16_t* in, uint32_t frames, uint8_t* out, bool round) const {
    const uint32_t n = sourceChannels;
    // Rounding can be ignored here: a 16-bit sample shifted up has a zero low half, so both modes
    // in Fold would return it unchanged.
    if (bits == 16 && weights.empty()) {
        // Already the delivered form: 16-bit samples, as many channels.
        for (size_t i = 0; i < size_t{frames} * n; ++i) Put(out, i, in[i], 16);
        return;
    }
    Fold(
        [in, n](uint32_t f, uint32_t c) {
            // Shifting as unsigned avoids a left shift of a negative value, undefined before
            // C++20; -1 becomes 0xFFFF0000.
            return static_cast<int32_t>(static_cast<uint32_t>(in[size_t{f} * n + c]) << 16);
        },
        frames, out, round);
}

void PcmFolder::FromFloat(const float* in, uint32_t frames, uint8_t* out, bool round) const {
    const uint32_t n = sourceChannels;
    Fold([in, n](uint32_t f, uint32_t c) { return in[size_t{f} * n + c]; }, frames, out, round);
}

void PcmFolder::FromPlanar(const int32_t* const* planes, uint32_t first, uint32_t frames,
                           uint32_t sourceBits, uint8_t* out, bool round) const {
    // Moves samples to the top of 32 bits, by 8 for 24-bit input. sourceBits must be 1 to 32,
    // since a shift by 32 is undefined.
    const uint32_t shift = 32 - sourceBits;
    // Store16 writes in host order, so this path needs a little-endian host to match what Put
    // produces.
    if (bits == 16 && weights.empty() && sourceBits == 16 && kLittleEndian) {
        // The common case: 16-bit samples delivered as they are, interleaved.
        const int32_t* left = planes[0] + first;
        if (channels == 1) {
            for (uint32_t f = 0; f < frames; ++f) Store16(out, f, left[f]);
            return;
        }
        // Without weights there are at most two channels, so what is not mono is read as stereo.
        const int32_t* right = planes[1] + first;
        for (uint32_t f = 0; f < frames; ++f) {
            Store16(out, 2 * size_t{f}, left[f]);
            Store16(out, 2 * size_t{f} + 1, right[f]);
        }
        return;
    }
    Fold(
        [planes, first, shift](uint32_t f, uint32_t c) {
            return static_cast<int32_t>(static_cast<uint32_t>(planes[c][first + f]) << shift);
        },
        frames, out, round);
}
