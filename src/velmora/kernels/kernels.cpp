#include "velmora/kernels/kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "velmora/math.h"
#include "velmora/sample_limits.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELMORA_X86_KERNELS 1
// GCC 12 warns that the AVX-512 intrinsics' own undefined start vectors may
// be used uninitialised; they are not (every lane is written).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define VELMORA_SSE2 __attribute__((target("sse2")))
#define VELMORA_AVX2 __attribute__((target("avx2")))
#define VELMORA_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define VELMORA_NEON_KERNELS 1
#include <arm_neon.h>
#endif

namespace velmora::kernels {
namespace {

constexpr int kLimit16 = kMax16;
constexpr int kMid8 = kMixerZero8;
constexpr size_t kChunk = 256;  // samples scaled on the stack at a time by the plain path
// Vector steps a clip count may add up in narrow lanes before they are
// widened: each step adds at most 1 to a lane.
constexpr size_t kClipRun16 = 4096;
constexpr size_t kClipRun8 = 255;
// The vector picks convert positions to int32; longer inputs take the plain loop.
constexpr uint32_t kVectorLast = INT32_MAX;
// Whether a finite volume's products need the limit: below 1 in size no
// product of a 16-bit sample reaches 32768 in size, so truncation alone keeps
// it within [-32767, 32767].
inline bool NeedsLimit(float volume) { return !(std::fabs(volume) < 1.0f); }
// The same for a channel of a pair: at exactly 1.0 every product is the
// sample itself, which fits, and -32768 must stay so for the saturating sum to
// give the plain add's result.
inline bool PairNeedsLimit(float left, float right) {
    return (NeedsLimit(left) && left != 1.0f) || (NeedsLimit(right) && right != 1.0f);
}
inline double PairLow(float volume) { return volume == 1.0f ? -32768.0 : -kLimit16; }

// One path's loops. The volume cases are split before the call: 1.0 adds,
// 0 and NaN leave only the limit, a power of two below 1 halves, any other
// finite volume scales in double precision; an infinite one takes the plain path.
struct Table {
    Path path;
    void (*add16)(int16_t* mix, const int16_t* block, size_t count);
    void (*limit16)(int16_t* mix, size_t count);
    void (*halve16)(int16_t* mix, const int16_t* block, size_t count, int shift);
    void (*scale16)(int16_t* mix, const int16_t* block, size_t count, float volume);
    void (*add8)(uint8_t* mix, const uint8_t* block, size_t count);
    void (*scale8)(uint8_t* mix, const uint8_t* block, size_t count, float volume);
    PeakLevels (*peaks16)(const int16_t* samples, size_t count, bool stereo);
    PeakLevels (*peaks8)(const uint8_t* samples, size_t count, bool stereo);
    void (*spread16)(uint8_t* dst, const uint8_t* src, size_t count);
    // In place, for a finite volume other than 0 and 1, and for 2^-shift.
    void (*rescale16)(int16_t* samples, size_t count, float volume);
    void (*rehalve16)(int16_t* samples, size_t count, int shift);
    uint64_t (*clipped16)(const int16_t* samples, size_t count);
    uint64_t (*clipped8)(const uint8_t* samples, size_t count);
    void (*positions)(uint32_t* frames, size_t first, size_t count, double step, uint32_t last);
    void (*pick32)(uint8_t* dst, const uint8_t* src, size_t count, double step, uint32_t last);
    // The vector steps of a mix with a finite gain per stereo channel; the
    // samples done (a multiple of the step, so the rest starts on a frame).
    size_t (*pairSteps16)(int16_t* mix, const int16_t* block, size_t count, float left,
                          float right);
};

// ---- Plain loops: the sample arithmetic as it stands, also every tail ----

void AddPlain16(int16_t* mix, const int16_t* block, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int s = mix[i] + block[i];
        mix[i] = static_cast<int16_t>(std::clamp(s, -kLimit16, kLimit16));
    }
}

void LimitPlain16(int16_t* mix, size_t count) {
    for (size_t i = 0; i < count; ++i) mix[i] = std::max(mix[i], static_cast<int16_t>(-kLimit16));
}

void ScalePlain16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    int16_t scaled[kChunk];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kChunk, count - done);
        std::memcpy(scaled, block + done, n * sizeof(int16_t));
        ScaleVolume16(scaled, n, volume);
        AddPlain16(mix + done, scaled, n);
        done += n;
    }
}

void HalvePlain16(int16_t* mix, const int16_t* block, size_t count, int shift) {
    ScalePlain16(mix, block, count, std::ldexp(1.0f, -shift));
}

void AddPlain8(uint8_t* mix, const uint8_t* block, size_t count) {
    for (size_t i = 0; i < count; ++i) mix[i] = AddSample8(block[i], mix[i]);
}

void ScalePlain8(uint8_t* mix, const uint8_t* block, size_t count, float volume) {
    uint8_t scaled[kChunk];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kChunk, count - done);
        std::memcpy(scaled, block + done, n);
        ScaleVolume8(scaled, n, volume);
        AddPlain8(mix + done, scaled, n);
        done += n;
    }
}

// Folds samples from index start on into the running levels.
template <class Sample, class Deviation>
void PeaksTail(PeakLevels& levels, const Sample* samples, size_t start, size_t count, bool stereo,
               Deviation deviation) {
    for (size_t i = start; i < count; ++i) {
        int& top = levels.top[stereo ? i % 2 : 0];
        top = std::max(top, deviation(samples[i]));
    }
}

PeakLevels PeaksPlain16(const int16_t* samples, size_t count, bool stereo) {
    PeakLevels levels;
    PeaksTail(levels, samples, 0, count, stereo, [](int16_t s) { return std::abs(int{s}); });
    return levels;
}

PeakLevels PeaksPlain8(const uint8_t* samples, size_t count, bool stereo) {
    PeakLevels levels;
    PeaksTail(levels, samples, 0, count, stereo,
              [](uint8_t s) { return std::abs(int{s} - kMid8); });
    return levels;
}

void SpreadPlain16(uint8_t* dst, const uint8_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        for (size_t copy = 0; copy < 4; ++copy) std::memcpy(dst + 8 * i + 2 * copy, src + 2 * i, 2);
    }
}

void RescalePlain16(int16_t* samples, size_t count, float volume) {
    ScaleVolume16(samples, count, volume);
}

void RehalvePlain16(int16_t* samples, size_t count, int shift) {
    ScaleVolume16(samples, count, std::ldexp(1.0f, -shift));
}

// Lanes alternate left and right from an even start, so even lanes belong to
// channel 0 and odd lanes to channel 1 (or 0 for mono).
template <class Lane>
void FoldLanes(PeakLevels& levels, const Lane* top, size_t lanes, bool stereo) {
    for (size_t lane = 0; lane < lanes; ++lane) {
        int& t = levels.top[stereo ? lane % 2 : 0];
        t = std::max(t, static_cast<int>(top[lane]));
    }
}

// Levels from a vector path's per-lane highs and lows (from an even start),
// with the samples from index done on folded in one at a time.
PeakLevels PeaksFromLanes16(const int16_t (&highs)[8], const int16_t (&lows)[8],
                            const int16_t* samples, size_t done, size_t count, bool stereo) {
    int tops[8];
    for (int lane = 0; lane < 8; ++lane) tops[lane] = std::max(int{highs[lane]}, -int{lows[lane]});
    PeakLevels levels;
    FoldLanes(levels, tops, 8, stereo);
    PeaksTail(levels, samples, done, count, stereo, [](int16_t s) { return std::abs(int{s}); });
    return levels;
}

PeakLevels PeaksFromLanes8(const uint8_t (&highs)[16], const uint8_t (&lows)[16],
                           const uint8_t* samples, size_t done, size_t count, bool stereo) {
    int tops[16];
    for (int lane = 0; lane < 16; ++lane)
        tops[lane] = std::max(int{highs[lane]} - kMid8, kMid8 - int{lows[lane]});
    PeakLevels levels;
    FoldLanes(levels, tops, 16, stereo);
    PeaksTail(levels, samples, done, count, stereo,
              [](uint8_t s) { return std::abs(int{s} - kMid8); });
    return levels;
}

uint64_t ClippedPlain16(const int16_t* samples, size_t count) {
    uint64_t clipped = 0;
    for (size_t i = 0; i < count; ++i) clipped += std::abs(int{samples[i]}) >= kLimit16;
    return clipped;
}

uint64_t ClippedPlain8(const uint8_t* samples, size_t count) {
    uint64_t clipped = 0;
    for (size_t i = 0; i < count; ++i) clipped += samples[i] == 0 || samples[i] == 255;
    return clipped;
}

// The frame for output frame j: the product rounded once, in double.
inline uint32_t PickedFrame(size_t j, double step, uint32_t last) {
    const double position = static_cast<double>(j) * step;
    return position < static_cast<double>(last) ? static_cast<uint32_t>(position) : last;
}

void PositionsPlain(uint32_t* frames, size_t first, size_t count, double step, uint32_t last) {
    for (size_t i = 0; i < count; ++i) frames[i] = PickedFrame(first + i, step, last);
}

// Output frames first .. first + count - 1 into dst.
void Pick32From(uint8_t* dst, const uint8_t* src, size_t first, size_t count, double step,
                uint32_t last) {
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(dst + 4 * i, src + size_t{4} * PickedFrame(first + i, step, last), 4);
    }
}

void Pick32Plain(uint8_t* dst, const uint8_t* src, size_t count, double step, uint32_t last) {
    Pick32From(dst, src, 0, count, step, last);
}

// The first output frame from which every position reaches the last frame:
// positions grow with j, so frames from there on all repeat the last one.
size_t FirstAtLast(size_t count, double step, uint32_t last) {
    const double guess = std::ceil(static_cast<double>(last) / step);
    size_t j = guess < static_cast<double>(count) ? static_cast<size_t>(guess) : count;
    while (j > 0 && static_cast<double>(j - 1) * step >= static_cast<double>(last)) --j;
    while (j < count && static_cast<double>(j) * step < static_cast<double>(last)) ++j;
    return j;
}

size_t PairStepsPlain(int16_t*, const int16_t*, size_t, float, float) { return 0; }

constexpr Table kPlain{
    Path::Plain,    AddPlain16,    LimitPlain16,   HalvePlain16,  ScalePlain16,   AddPlain8,
    ScalePlain8,    PeaksPlain16,  PeaksPlain8,    SpreadPlain16, RescalePlain16, RehalvePlain16,
    ClippedPlain16, ClippedPlain8, PositionsPlain, Pick32Plain,   PairStepsPlain};

#ifdef VELMORA_X86_KERNELS

// ---- SSE2: eight 16-bit or sixteen 8-bit samples a step ----

// Four int32 samples times the volume, limited to [low, high] (when Held)
// and truncated; every product is exact in double precision.
template <bool Held>
VELMORA_SSE2 inline __m128i ScaleFourSse2(__m128i four, __m128d volume, __m128d low, __m128d high) {
    __m128d p0 = _mm_mul_pd(_mm_cvtepi32_pd(four), volume);
    __m128d p1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(four, 0x4E)), volume);
    if (Held) {
        p0 = _mm_min_pd(_mm_max_pd(p0, low), high);
        p1 = _mm_min_pd(_mm_max_pd(p1, low), high);
    }
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(p0), _mm_cvttpd_epi32(p1));
}

// The mixer's sum: the saturating add, then -32768 raised to -32767.
VELMORA_SSE2 inline __m128i LimitedSumSse2(__m128i mix, __m128i add) {
    return _mm_max_epi16(_mm_adds_epi16(mix, add), _mm_set1_epi16(-kLimit16));
}

// Eight samples scaled as ScaleVolume16 does for a finite volume.
template <bool Held>
VELMORA_SSE2 inline __m128i ScaleEightSse2(__m128i x, __m128d v) {
    const __m128d low = _mm_set1_pd(-kLimit16);
    const __m128d high = _mm_set1_pd(kLimit16);
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    return _mm_packs_epi32(ScaleFourSse2<Held>(lo, v, low, high),
                           ScaleFourSse2<Held>(hi, v, low, high));
}

// The whole steps of a scaled mix (Into: added into to) or an in-place scale
// (block is to); returns the samples done.
template <bool Held, bool Into>
VELMORA_SSE2 size_t ScaleStepsSse2(int16_t* to, const int16_t* block, size_t count, float volume) {
    const __m128d v = _mm_set1_pd(volume);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        __m128i scaled = ScaleEightSse2<Held>(x, v);
        auto* t = reinterpret_cast<__m128i*>(to + i);
        if (Into) scaled = LimitedSumSse2(_mm_loadu_si128(t), scaled);
        _mm_storeu_si128(t, scaled);
    }
    return i;
}

template <bool Into>
VELMORA_SSE2 size_t ScaleStepsSse2(int16_t* to, const int16_t* block, size_t count, float volume) {
    return NeedsLimit(volume) ? ScaleStepsSse2<true, Into>(to, block, count, volume)
                              : ScaleStepsSse2<false, Into>(to, block, count, volume);
}

// Eight samples divided by 2^shift, truncated toward zero: negative samples
// are biased by 2^shift - 1, then all shift arithmetically.
VELMORA_SSE2 inline __m128i HalveEightSse2(__m128i x, __m128i bias, __m128i by) {
    return _mm_sra_epi16(_mm_add_epi16(x, _mm_and_si128(_mm_srai_epi16(x, 15), bias)), by);
}

VELMORA_SSE2 void AddSse2_16(int16_t* mix, const int16_t* block, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        _mm_storeu_si128(m, LimitedSumSse2(_mm_loadu_si128(m), x));
    }
    AddPlain16(mix + i, block + i, count - i);
}

VELMORA_SSE2 void LimitSse2_16(int16_t* mix, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        _mm_storeu_si128(m, _mm_max_epi16(_mm_loadu_si128(m), _mm_set1_epi16(-kLimit16)));
    }
    LimitPlain16(mix + i, count - i);
}

VELMORA_SSE2 void HalveSse2_16(int16_t* mix, const int16_t* block, size_t count, int shift) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>((1 << shift) - 1));
    const __m128i by = _mm_cvtsi32_si128(shift);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        _mm_storeu_si128(m, LimitedSumSse2(_mm_loadu_si128(m), HalveEightSse2(x, bias, by)));
    }
    HalvePlain16(mix + i, block + i, count - i, shift);
}

// A gain g, 0 <= g < 1, in integers for 16-bit lanes. With g = M * 2^-(24 +
// shift), M its 24-bit mantissa, trunc(s * g) is floor(|s| * M / 2^24) >>
// shift with the sign of s: the product in double is exact, so these are the
// same bytes. high = M >> 8, low = (M & 255) << 8, unit = 2^(15 - shift); a
// gain below 2^-15 gives 0 for every sample.
struct ExactGain16 {
    uint16_t high = 0;
    uint16_t low = 0;
    uint16_t unit = 1u << 15;
};

// From the gain's bits (no library call: it runs for every mix of a block).
inline bool ExactGainFor(float gain, ExactGain16& out) {
    if (!(gain >= 0.0f && gain < 1.0f)) return false;
    uint32_t bits = 0;
    std::memcpy(&bits, &gain, sizeof bits);
    const uint32_t biased = bits >> 23;  // the sign bit is clear
    out = ExactGain16{};
    if (biased < 112) return true;  // below 2^-15, zero included
    const uint32_t m = (bits & 0x7FFFFF) | 0x800000;
    out.high = static_cast<uint16_t>(m >> 8);
    out.low = static_cast<uint16_t>((m & 0xFF) << 8);
    out.unit = static_cast<uint16_t>(1u << (biased - 111));
    return true;
}

// The lanes of one gain, or of a left and a right one alternating.
inline int32_t GainLanes(uint16_t left, uint16_t right) {
    return static_cast<int32_t>(uint32_t{left} | uint32_t{right} << 16);
}

// Eight samples times exact gains. floor(a * M / 2^24), a = |s|, is
// a * high / 2^16 and the carry of its low half plus a * low / 2^16; the
// shift is a multiply-high of twice that by unit, which takes a gain per lane.
VELMORA_SSE2 inline __m128i ExactScaleSse2(__m128i s, __m128i high, __m128i low, __m128i unit) {
    const __m128i sign = _mm_srai_epi16(s, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(s, sign), sign);
    const __m128i lowHalf = _mm_mullo_epi16(a, high);
    const __m128i rest = _mm_mulhi_epu16(a, low);
    // The unsigned rest > ~lowHalf, in signed lanes.
    const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(rest, _mm_set1_epi16(-32768)),
                                          _mm_xor_si128(lowHalf, _mm_set1_epi16(0x7FFF)));
    const __m128i whole = _mm_sub_epi16(_mm_mulhi_epu16(a, high), carry);
    const __m128i r = _mm_mulhi_epu16(_mm_slli_epi16(whole, 1), unit);
    return _mm_sub_epi16(_mm_xor_si128(r, sign), sign);
}

// The whole steps of a mix at exact gains (left on even samples, right on odd).
VELMORA_SSE2 size_t ExactStepsSse2(int16_t* mix, const int16_t* block, size_t count,
                                   ExactGain16 left, ExactGain16 right) {
    const __m128i high = _mm_set1_epi32(GainLanes(left.high, right.high));
    const __m128i low = _mm_set1_epi32(GainLanes(left.low, right.low));
    const __m128i unit = _mm_set1_epi32(GainLanes(left.unit, right.unit));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        _mm_storeu_si128(m, LimitedSumSse2(_mm_loadu_si128(m), ExactScaleSse2(x, high, low, unit)));
    }
    return i;
}

VELMORA_SSE2 void ScaleSse2_16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    ExactGain16 gain;
    // The tails of the wider paths, a step or so, keep the double form: the
    // gain's set-up would cost them more than it saves.
    const size_t i = count < 64                   ? ScaleStepsSse2<true>(mix, block, count, volume)
                     : ExactGainFor(volume, gain) ? ExactStepsSse2(mix, block, count, gain, gain)
                                                  : ScaleStepsSse2<true>(mix, block, count, volume);
    ScalePlain16(mix + i, block + i, count - i, volume);
}

VELMORA_SSE2 void RescaleSse2_16(int16_t* samples, size_t count, float volume) {
    const size_t i = ScaleStepsSse2<false>(samples, samples, count, volume);
    RescalePlain16(samples + i, count - i, volume);
}

VELMORA_SSE2 void RehalveSse2_16(int16_t* samples, size_t count, int shift) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>((1 << shift) - 1));
    const __m128i by = _mm_cvtsi32_si128(shift);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* s = reinterpret_cast<__m128i*>(samples + i);
        _mm_storeu_si128(s, HalveEightSse2(_mm_loadu_si128(s), bias, by));
    }
    RehalvePlain16(samples + i, count - i, shift);
}

// Stereo frames with a volume per channel (left on even samples, right on
// odd ones), each as MixScaled16 has it.
template <bool Held>
VELMORA_SSE2 size_t ScalePairStepsSse2(int16_t* mix, const int16_t* block, size_t count, __m128d v,
                                       __m128d low) {
    const __m128d high = _mm_set1_pd(kLimit16);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        const __m128i scaled = _mm_packs_epi32(ScaleFourSse2<Held>(lo, v, low, high),
                                               ScaleFourSse2<Held>(hi, v, low, high));
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        _mm_storeu_si128(m, LimitedSumSse2(_mm_loadu_si128(m), scaled));
    }
    return i;
}

VELMORA_SSE2 size_t PairStepsSse2(int16_t* mix, const int16_t* block, size_t count, float left,
                                  float right) {
    const __m128d v = _mm_setr_pd(left, right);
    const __m128d low = _mm_setr_pd(PairLow(left), PairLow(right));
    return PairNeedsLimit(left, right) ? ScalePairStepsSse2<true>(mix, block, count, v, low)
                                       : ScalePairStepsSse2<false>(mix, block, count, v, low);
}

// AddSample8(b, m) = limit(m + b - 127, 0, 255) in unsigned saturating steps:
// the part of b above 127 is added, the part below is taken away.
VELMORA_SSE2 inline __m128i AddSample8Sse2(__m128i b, __m128i mix) {
    const __m128i mid = _mm_set1_epi8(static_cast<char>(kMid8));
    return _mm_subs_epu8(_mm_adds_epu8(mix, _mm_subs_epu8(b, mid)), _mm_subs_epu8(mid, b));
}

VELMORA_SSE2 void AddSse2_8(uint8_t* mix, const uint8_t* block, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        _mm_storeu_si128(m, AddSample8Sse2(b, _mm_loadu_si128(m)));
    }
    AddPlain8(mix + i, block + i, count - i);
}

// Four deviations from 127 (int32) to (d × volume + 127) limited to [0, 255]
// and truncated, with the product and the sum each rounded as doubles.
VELMORA_SSE2 inline __m128i Scale8FourSse2(__m128i four, __m128d volume) {
    const __m128d mid = _mm_set1_pd(kMid8);
    const __m128d low = _mm_setzero_pd();
    const __m128d high = _mm_set1_pd(255.0);
    __m128d p0 = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(four), volume), mid);
    __m128d p1 =
        _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(four, 0x4E)), volume), mid);
    p0 = _mm_min_pd(_mm_max_pd(p0, low), high);
    p1 = _mm_min_pd(_mm_max_pd(p1, low), high);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(p0), _mm_cvttpd_epi32(p1));
}

// Eight deviations (int16) scaled to eight results (int16, 0 to 255).
VELMORA_SSE2 inline __m128i Scale8EightSse2(__m128i deviations, __m128d volume) {
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(deviations, deviations), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(deviations, deviations), 16);
    return _mm_packs_epi32(Scale8FourSse2(lo, volume), Scale8FourSse2(hi, volume));
}

VELMORA_SSE2 void ScaleSse2_8(uint8_t* mix, const uint8_t* block, size_t count, float volume) {
    const __m128d v = _mm_set1_pd(volume);
    const __m128i mid = _mm_set1_epi16(kMid8);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i lo = Scale8EightSse2(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), mid), v);
        const __m128i hi = Scale8EightSse2(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), mid), v);
        _mm_storeu_si128(m, AddSample8Sse2(_mm_packus_epi16(lo, hi), _mm_loadu_si128(m)));
    }
    ScalePlain8(mix + i, block + i, count - i, volume);
}

VELMORA_SSE2 PeakLevels PeaksSse2_16(const int16_t* samples, size_t count, bool stereo) {
    __m128i high = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        high = _mm_max_epi16(high, x);
        low = _mm_min_epi16(low, x);
    }
    alignas(16) int16_t highs[8];
    alignas(16) int16_t lows[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
    return PeaksFromLanes16(highs, lows, samples, i, count, stereo);
}

VELMORA_SSE2 PeakLevels PeaksSse2_8(const uint8_t* samples, size_t count, bool stereo) {
    __m128i high = _mm_set1_epi8(static_cast<char>(kMid8));
    __m128i low = high;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        high = _mm_max_epu8(high, x);
        low = _mm_min_epu8(low, x);
    }
    alignas(16) uint8_t highs[16];
    alignas(16) uint8_t lows[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
    return PeaksFromLanes8(highs, lows, samples, i, count, stereo);
}

// Eight samples a step: each pair of unpacks doubles them, twice over.
VELMORA_SSE2 void SpreadSse2_16(uint8_t* dst, const uint8_t* src, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i lo = _mm_unpacklo_epi16(x, x);
        const __m128i hi = _mm_unpackhi_epi16(x, x);
        auto* out = reinterpret_cast<__m128i*>(dst + 8 * i);
        _mm_storeu_si128(out, _mm_unpacklo_epi32(lo, lo));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(lo, lo));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(hi, hi));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(hi, hi));
    }
    SpreadPlain16(dst + 8 * i, src + 2 * i, count - i);
}

// A lane is -1 where a sample is at full scale: above 32766 or below -32766.
VELMORA_SSE2 inline __m128i ClippedLanesSse2(__m128i x) {
    return _mm_or_si128(_mm_cmpgt_epi16(x, _mm_set1_epi16(kLimit16 - 1)),
                        _mm_cmplt_epi16(x, _mm_set1_epi16(-(kLimit16 - 1))));
}

// The sum of eight 16-bit counts, each at most 2 * kClipRun16.
VELMORA_SSE2 inline uint64_t SumCountsSse2(__m128i counts) {
    alignas(16) int32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(counts, _mm_set1_epi16(1)));
    return uint64_t(sums[0]) + uint64_t(sums[1]) + uint64_t(sums[2]) + uint64_t(sums[3]);
}

// Sixteen samples a step, each lane counting two.
VELMORA_SSE2 uint64_t ClippedSse2_16(const int16_t* samples, size_t count) {
    uint64_t clipped = 0;
    size_t i = 0;
    while (i + 16 <= count) {
        const size_t stop = i + std::min((count - i) / 16, kClipRun16) * 16;
        __m128i counts = _mm_setzero_si128();
        for (; i < stop; i += 16) {
            const auto* x = reinterpret_cast<const __m128i*>(samples + i);
            const __m128i full = _mm_add_epi16(ClippedLanesSse2(_mm_loadu_si128(x)),
                                               ClippedLanesSse2(_mm_loadu_si128(x + 1)));
            counts = _mm_sub_epi16(counts, full);
        }
        clipped += SumCountsSse2(counts);
    }
    return clipped + ClippedPlain16(samples + i, count - i);
}

VELMORA_SSE2 uint64_t ClippedSse2_8(const uint8_t* samples, size_t count) {
    uint64_t clipped = 0;
    size_t i = 0;
    while (i + 16 <= count) {
        const size_t stop = i + std::min((count - i) / 16, kClipRun8) * 16;
        __m128i counts = _mm_setzero_si128();
        for (; i < stop; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
            const __m128i full = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()),
                                              _mm_cmpeq_epi8(x, _mm_set1_epi8(-1)));
            counts = _mm_sub_epi8(counts, full);
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        clipped += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                   static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    return clipped + ClippedPlain8(samples + i, count - i);
}

// Two positions a step: j * step in double, limited to the last frame, truncated.
VELMORA_SSE2 void PositionsSse2(uint32_t* frames, size_t first, size_t count, double step,
                                uint32_t last) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const __m128d by = _mm_set1_pd(step);
        const __m128d top = _mm_set1_pd(static_cast<double>(last));
        __m128d j0 = _mm_set_pd(static_cast<double>(first + 1), static_cast<double>(first));
        __m128d j1 = _mm_add_pd(j0, _mm_set1_pd(2.0));
        const __m128d four = _mm_set1_pd(4.0);
        for (; i + 4 <= count; i += 4) {
            const __m128i a = _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(j0, by), top));
            const __m128i b = _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(j1, by), top));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + i), _mm_unpacklo_epi64(a, b));
            j0 = _mm_add_pd(j0, four);
            j1 = _mm_add_pd(j1, four);
        }
    }
    PositionsPlain(frames + i, first + i, count - i, step, last);
}

// Four 4-byte frames a step, at positions found four at a time, up to the
// frames that repeat the last one.
VELMORA_SSE2 void Pick32Sse2(uint8_t* dst, const uint8_t* src, size_t count, double step,
                             uint32_t last) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const size_t run = FirstAtLast(count, step, last);
        const __m128d by = _mm_set1_pd(step);
        __m128d j0 = _mm_set_pd(1.0, 0.0);
        __m128d j1 = _mm_set_pd(3.0, 2.0);
        alignas(16) uint32_t at[4];
        for (; i + 4 <= run; i += 4) {
            // Below the last frame, so truncation alone gives the position.
            const __m128i a = _mm_cvttpd_epi32(_mm_mul_pd(j0, by));
            const __m128i b = _mm_cvttpd_epi32(_mm_mul_pd(j1, by));
            _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi64(a, b));
            for (size_t k = 0; k < 4; ++k)
                std::memcpy(dst + 4 * (i + k), src + size_t{4} * at[k], 4);
            j0 = _mm_add_pd(j0, _mm_set1_pd(4.0));
            j1 = _mm_add_pd(j1, _mm_set1_pd(4.0));
        }
    }
    Pick32From(dst + 4 * i, src, i, count - i, step, last);
}

constexpr Table kSse2{Path::Sse2,     AddSse2_16,     LimitSse2_16,   HalveSse2_16,  ScaleSse2_16,
                      AddSse2_8,      ScaleSse2_8,    PeaksSse2_16,   PeaksSse2_8,   SpreadSse2_16,
                      RescaleSse2_16, RehalveSse2_16, ClippedSse2_16, ClippedSse2_8, PositionsSse2,
                      Pick32Sse2,     PairStepsSse2};

// ---- AVX2: sixteen 16-bit samples a step; the rest as SSE2 ----

VELMORA_AVX2 inline __m256i LimitedSumAvx2(__m256i mix, __m256i add) {
    return _mm256_max_epi16(_mm256_adds_epi16(mix, add), _mm256_set1_epi16(-kLimit16));
}

// Held: limited to [low, high]. Below a volume of 1 in size no product
// reaches 32768 in size, so its truncation needs no limit.
template <bool Held>
VELMORA_AVX2 inline __m128i ScaleFourAvx2(const int16_t* four, __m256d volume, __m256d low,
                                          __m256d high) {
    const __m128i x = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(four)));
    __m256d p = _mm256_mul_pd(_mm256_cvtepi32_pd(x), volume);
    if (Held) p = _mm256_min_pd(_mm256_max_pd(p, low), high);
    return _mm256_cvttpd_epi32(p);
}

VELMORA_AVX2 void AddAvx2_16(int16_t* mix, const int16_t* block, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* m = reinterpret_cast<__m256i*>(mix + i);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
        _mm256_storeu_si256(m, LimitedSumAvx2(_mm256_loadu_si256(m), x));
    }
    AddSse2_16(mix + i, block + i, count - i);
}

VELMORA_AVX2 void HalveAvx2_16(int16_t* mix, const int16_t* block, size_t count, int shift) {
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>((1 << shift) - 1));
    const __m128i by = _mm_cvtsi32_si128(shift);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* m = reinterpret_cast<__m256i*>(mix + i);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
        const __m256i biased =
            _mm256_add_epi16(x, _mm256_and_si256(_mm256_srai_epi16(x, 15), bias));
        _mm256_storeu_si256(m, LimitedSumAvx2(_mm256_loadu_si256(m), _mm256_sra_epi16(biased, by)));
    }
    HalveSse2_16(mix + i, block + i, count - i, shift);
}

// Sixteen samples scaled as ScaleVolume16 does for a finite volume: 0-3 and
// 8-11 in one pair of lanes, 4-7 and 12-15 in the other, so that the
// lane-wise pack leaves them in order.
template <bool Held>
VELMORA_AVX2 inline __m256i ScaleSixteenAvx2(const int16_t* x, __m256d v, __m256d low,
                                             __m256d high) {
    const __m256i a =
        _mm256_inserti128_si256(_mm256_castsi128_si256(ScaleFourAvx2<Held>(x, v, low, high)),
                                ScaleFourAvx2<Held>(x + 8, v, low, high), 1);
    const __m256i b =
        _mm256_inserti128_si256(_mm256_castsi128_si256(ScaleFourAvx2<Held>(x + 4, v, low, high)),
                                ScaleFourAvx2<Held>(x + 12, v, low, high), 1);
    return _mm256_packs_epi32(a, b);
}

template <bool Held>
VELMORA_AVX2 inline __m256i ScaleSixteenAvx2(const int16_t* x, __m256d v) {
    return ScaleSixteenAvx2<Held>(x, v, _mm256_set1_pd(-kLimit16), _mm256_set1_pd(kLimit16));
}

// A volume per stereo channel, sixteen samples a step (every group of four
// starts on a frame); the rest as SSE2.
template <bool Held>
VELMORA_AVX2 size_t ScalePairStepsAvx2(int16_t* mix, const int16_t* block, size_t count, __m256d v,
                                       __m256d low) {
    const __m256d high = _mm256_set1_pd(kLimit16);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i scaled = ScaleSixteenAvx2<Held>(block + i, v, low, high);
        auto* m = reinterpret_cast<__m256i*>(mix + i);
        _mm256_storeu_si256(m, LimitedSumAvx2(_mm256_loadu_si256(m), scaled));
    }
    return i;
}

VELMORA_AVX2 size_t PairStepsAvx2(int16_t* mix, const int16_t* block, size_t count, float left,
                                  float right) {
    const __m256d v = _mm256_setr_pd(left, right, left, right);
    const __m256d low =
        _mm256_setr_pd(PairLow(left), PairLow(right), PairLow(left), PairLow(right));
    const size_t i = PairNeedsLimit(left, right)
                         ? ScalePairStepsAvx2<true>(mix, block, count, v, low)
                         : ScalePairStepsAvx2<false>(mix, block, count, v, low);
    return i + PairStepsSse2(mix + i, block + i, count - i, left, right);
}

// The whole steps of a scaled mix (Into: added into to) or an in-place scale
// (block is to); returns the samples done.
template <bool Held, bool Into>
VELMORA_AVX2 size_t ScaleStepsAvx2(int16_t* to, const int16_t* block, size_t count, float volume) {
    const __m256d v = _mm256_set1_pd(volume);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i scaled = ScaleSixteenAvx2<Held>(block + i, v);
        auto* t = reinterpret_cast<__m256i*>(to + i);
        if (Into) scaled = LimitedSumAvx2(_mm256_loadu_si256(t), scaled);
        _mm256_storeu_si256(t, scaled);
    }
    return i;
}

template <bool Into>
VELMORA_AVX2 size_t ScaleStepsAvx2(int16_t* to, const int16_t* block, size_t count, float volume) {
    return NeedsLimit(volume) ? ScaleStepsAvx2<true, Into>(to, block, count, volume)
                              : ScaleStepsAvx2<false, Into>(to, block, count, volume);
}

VELMORA_AVX2 void ScaleAvx2_16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    const size_t i = ScaleStepsAvx2<true>(mix, block, count, volume);
    ScaleSse2_16(mix + i, block + i, count - i, volume);
}

VELMORA_AVX2 void RescaleAvx2_16(int16_t* samples, size_t count, float volume) {
    const size_t i = ScaleStepsAvx2<false>(samples, samples, count, volume);
    RescaleSse2_16(samples + i, count - i, volume);
}

VELMORA_AVX2 uint64_t ClippedAvx2_16(const int16_t* samples, size_t count) {
    const __m256i high = _mm256_set1_epi16(kLimit16 - 1);
    const __m256i low = _mm256_set1_epi16(-(kLimit16 - 1));
    uint64_t clipped = 0;
    size_t i = 0;
    while (i + 16 <= count) {
        const size_t stop = i + std::min((count - i) / 16, kClipRun16) * 16;
        __m256i counts = _mm256_setzero_si256();
        for (; i < stop; i += 16) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
            const __m256i full =
                _mm256_or_si256(_mm256_cmpgt_epi16(x, high), _mm256_cmpgt_epi16(low, x));
            counts = _mm256_sub_epi16(counts, full);
        }
        clipped += SumCountsSse2(
            _mm_add_epi16(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1)));
    }
    return clipped + ClippedSse2_16(samples + i, count - i);
}

// Four positions from four output frame numbers.
VELMORA_AVX2 inline __m128i PositionsFourAvx2(__m256d j, __m256d by, __m256d top) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(j, by), top));
}

VELMORA_AVX2 void PositionsAvx2(uint32_t* frames, size_t first, size_t count, double step,
                                uint32_t last) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const __m256d by = _mm256_set1_pd(step);
        const __m256d top = _mm256_set1_pd(static_cast<double>(last));
        __m256d j = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first)),
                                  _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
        for (; i + 4 <= count; i += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + i), PositionsFourAvx2(j, by, top));
            j = _mm256_add_pd(j, _mm256_set1_pd(4.0));
        }
    }
    PositionsPlain(frames + i, first + i, count - i, step, last);
}

// Eight positions from frame numbers from, from + 1, from + 2, from + 3 and
// the four after, all below the last frame: truncated without a limit.
VELMORA_AVX2 inline __m256i PositionsBelowLastAvx2(__m256d from, __m256d by) {
    const __m128i low = _mm256_cvttpd_epi32(_mm256_mul_pd(from, by));
    const __m128i high =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(from, _mm256_set1_pd(4.0)), by));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Sixteen 4-byte frames a step, gathered at their positions, up to the frames
// that repeat the last one.
VELMORA_AVX2 void Pick32Avx2(uint8_t* dst, const uint8_t* src, size_t count, double step,
                             uint32_t last) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const size_t run = FirstAtLast(count, step, last);
        const __m256d by = _mm256_set1_pd(step);
        const __m256d eight = _mm256_set1_pd(8.0);
        __m256d j = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
        const auto* base = reinterpret_cast<const int*>(src);
        for (; i + 16 <= run; i += 16) {
            const __m256d next = _mm256_add_pd(j, eight);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i),
                                _mm256_i32gather_epi32(base, PositionsBelowLastAvx2(j, by), 4));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i + 32),
                                _mm256_i32gather_epi32(base, PositionsBelowLastAvx2(next, by), 4));
            j = _mm256_add_pd(next, eight);
        }
    }
    Pick32From(dst + 4 * i, src, i, count - i, step, last);
}

constexpr Table kAvx2{Path::Avx2,     AddAvx2_16,     LimitSse2_16,   HalveAvx2_16,  ScaleAvx2_16,
                      AddSse2_8,      ScaleSse2_8,    PeaksSse2_16,   PeaksSse2_8,   SpreadSse2_16,
                      RescaleAvx2_16, RehalveSse2_16, ClippedAvx2_16, ClippedSse2_8, PositionsAvx2,
                      Pick32Avx2,     PairStepsAvx2};

// ---- AVX-512: the scaled mixes, sixteen samples in two vectors of eight
// doubles a step (fewer conversions and shuffles per sample than four of
// four); every other loop as AVX2 ----

// Sixteen samples scaled as ScaleSixteenAvx2 scales them, in order.
template <bool Held>
VELMORA_AVX512 inline __m256i ScaleSixteenAvx512(const int16_t* x, __m512d v, __m512d low,
                                                 __m512d high) {
    const __m512i wide =
        _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)));
    __m512d a = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(wide)), v);
    __m512d b = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(wide, 1)), v);
    if (Held) {
        a = _mm512_min_pd(_mm512_max_pd(a, low), high);
        b = _mm512_min_pd(_mm512_max_pd(b, low), high);
    }
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(a)),
                                            _mm512_cvttpd_epi32(b), 1);
    // Saturating, so a product held at -32768 (a pair channel at 1.0) stays so.
    return _mm512_cvtsepi32_epi16(both);
}

template <bool Held, bool Into>
VELMORA_AVX512 size_t ScaleStepsAvx512(int16_t* to, const int16_t* block, size_t count, __m512d v,
                                       __m512d low) {
    const __m512d high = _mm512_set1_pd(kLimit16);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i scaled = ScaleSixteenAvx512<Held>(block + i, v, low, high);
        auto* t = reinterpret_cast<__m256i*>(to + i);
        if (Into) scaled = LimitedSumAvx2(_mm256_loadu_si256(t), scaled);
        _mm256_storeu_si256(t, scaled);
    }
    return i;
}

template <bool Into>
VELMORA_AVX512 size_t ScaleStepsAvx512(int16_t* to, const int16_t* block, size_t count,
                                       float volume) {
    const __m512d v = _mm512_set1_pd(volume);
    const __m512d low = _mm512_set1_pd(-kLimit16);
    return NeedsLimit(volume) ? ScaleStepsAvx512<true, Into>(to, block, count, v, low)
                              : ScaleStepsAvx512<false, Into>(to, block, count, v, low);
}

VELMORA_AVX512 void ScaleAvx512_16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    const size_t i = ScaleStepsAvx512<true>(mix, block, count, volume);
    ScaleSse2_16(mix + i, block + i, count - i, volume);
}

VELMORA_AVX512 void RescaleAvx512_16(int16_t* samples, size_t count, float volume) {
    const size_t i = ScaleStepsAvx512<false>(samples, samples, count, volume);
    RescaleSse2_16(samples + i, count - i, volume);
}

VELMORA_AVX512 size_t PairStepsAvx512(int16_t* mix, const int16_t* block, size_t count, float left,
                                      float right) {
    const __m512d v = _mm512_setr_pd(left, right, left, right, left, right, left, right);
    const double l = PairLow(left), r = PairLow(right);
    const __m512d low = _mm512_setr_pd(l, r, l, r, l, r, l, r);
    const size_t i = PairNeedsLimit(left, right)
                         ? ScaleStepsAvx512<true, true>(mix, block, count, v, low)
                         : ScaleStepsAvx512<false, true>(mix, block, count, v, low);
    return i + PairStepsSse2(mix + i, block + i, count - i, left, right);
}

constexpr Table WithAvx512(Table table) {
    table.path = Path::Avx512;
    table.scale16 = ScaleAvx512_16;
    table.rescale16 = RescaleAvx512_16;
    table.pairSteps16 = PairStepsAvx512;
    return table;
}
constexpr Table kAvx512 = WithAvx512(kAvx2);

#endif  // VELMORA_X86_KERNELS

#ifdef VELMORA_NEON_KERNELS

// ---- NEON: eight 16-bit or sixteen 8-bit samples a step ----

// Byte blocks of any alignment are loaded and stored as bytes.
inline int16x8_t Load8x16(const void* p) {
    return vreinterpretq_s16_u8(vld1q_u8(static_cast<const uint8_t*>(p)));
}

inline void Store8x16(void* p, int16x8_t x) {
    vst1q_u8(static_cast<uint8_t*>(p), vreinterpretq_u8_s16(x));
}

inline int16x8_t LimitedSumNeon(int16x8_t mix, int16x8_t add) {
    return vmaxq_s16(vqaddq_s16(mix, add), vdupq_n_s16(-kLimit16));
}

// Two int32 samples times the volume, limited to [-32767, 32767] when Held
// (as the SSE2 form has it), truncated.
template <bool Held>
inline int64x2_t ScaleTwoNeon(int32x2_t two, float64x2_t v) {
    float64x2_t p = vmulq_f64(vcvtq_f64_s64(vmovl_s32(two)), v);
    if (Held) p = vminq_f64(vmaxq_f64(p, vdupq_n_f64(-kLimit16)), vdupq_n_f64(kLimit16));
    return vcvtq_s64_f64(p);
}

// Four int32 samples scaled; each result fits 16 bits.
template <bool Held>
inline int32x4_t ScaleFourNeon(int32x4_t four, float64x2_t v) {
    return vuzp1q_s32(vreinterpretq_s32_s64(ScaleTwoNeon<Held>(vget_low_s32(four), v)),
                      vreinterpretq_s32_s64(ScaleTwoNeon<Held>(vget_high_s32(four), v)));
}

// Eight samples scaled as ScaleVolume16 does for a finite volume.
template <bool Held>
inline int16x8_t ScaleEightNeon(int16x8_t x, float64x2_t v) {
    const int32x4_t lo = ScaleFourNeon<Held>(vmovl_s16(vget_low_s16(x)), v);
    const int32x4_t hi = ScaleFourNeon<Held>(vmovl_high_s16(x), v);
    return vuzp1q_s16(vreinterpretq_s16_s32(lo), vreinterpretq_s16_s32(hi));
}

// The whole steps of a scaled mix (Into: added into to) or an in-place scale
// (block is to); returns the samples done.
template <bool Held, bool Into>
size_t ScaleStepsNeon(int16_t* to, const int16_t* block, size_t count, float volume) {
    const float64x2_t v = vdupq_n_f64(volume);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        int16x8_t scaled = ScaleEightNeon<Held>(vld1q_s16(block + i), v);
        if (Into) scaled = LimitedSumNeon(vld1q_s16(to + i), scaled);
        vst1q_s16(to + i, scaled);
    }
    return i;
}

template <bool Into>
size_t ScaleStepsNeon(int16_t* to, const int16_t* block, size_t count, float volume) {
    return NeedsLimit(volume) ? ScaleStepsNeon<true, Into>(to, block, count, volume)
                              : ScaleStepsNeon<false, Into>(to, block, count, volume);
}

// Divided by 2^shift, truncated toward zero, as the SSE2 form does it.
inline int16x8_t HalveEightNeon(int16x8_t x, int16x8_t bias, int16x8_t by) {
    return vshlq_s16(vaddq_s16(x, vandq_s16(vshrq_n_s16(x, 15), bias)), by);
}

void AddNeon16(int16_t* mix, const int16_t* block, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        vst1q_s16(mix + i, LimitedSumNeon(vld1q_s16(mix + i), vld1q_s16(block + i)));
    AddPlain16(mix + i, block + i, count - i);
}

void LimitNeon16(int16_t* mix, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        vst1q_s16(mix + i, vmaxq_s16(vld1q_s16(mix + i), vdupq_n_s16(-kLimit16)));
    LimitPlain16(mix + i, count - i);
}

void HalveNeon16(int16_t* mix, const int16_t* block, size_t count, int shift) {
    const int16x8_t bias = vdupq_n_s16(static_cast<int16_t>((1 << shift) - 1));
    const int16x8_t by = vdupq_n_s16(static_cast<int16_t>(-shift));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int16x8_t halved = HalveEightNeon(vld1q_s16(block + i), bias, by);
        vst1q_s16(mix + i, LimitedSumNeon(vld1q_s16(mix + i), halved));
    }
    HalvePlain16(mix + i, block + i, count - i, shift);
}

void ScaleNeon16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    const size_t i = ScaleStepsNeon<true>(mix, block, count, volume);
    ScalePlain16(mix + i, block + i, count - i, volume);
}

void RescaleNeon16(int16_t* samples, size_t count, float volume) {
    const size_t i = ScaleStepsNeon<false>(samples, samples, count, volume);
    RescalePlain16(samples + i, count - i, volume);
}

void RehalveNeon16(int16_t* samples, size_t count, int shift) {
    const int16x8_t bias = vdupq_n_s16(static_cast<int16_t>((1 << shift) - 1));
    const int16x8_t by = vdupq_n_s16(static_cast<int16_t>(-shift));
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        vst1q_s16(samples + i, HalveEightNeon(vld1q_s16(samples + i), bias, by));
    RehalvePlain16(samples + i, count - i, shift);
}

// AddSample8 in unsigned saturating steps, as the SSE2 form has it.
inline uint8x16_t AddSample8Neon(uint8x16_t b, uint8x16_t mix) {
    const uint8x16_t mid = vdupq_n_u8(kMid8);
    return vqsubq_u8(vqaddq_u8(mix, vqsubq_u8(b, mid)), vqsubq_u8(mid, b));
}

void AddNeon8(uint8_t* mix, const uint8_t* block, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        vst1q_u8(mix + i, AddSample8Neon(vld1q_u8(block + i), vld1q_u8(mix + i)));
    AddPlain8(mix + i, block + i, count - i);
}

// Two deviations from 127 to (d × volume + 127) limited to [0, 255] and
// truncated, the product and the sum each rounded as doubles.
inline int32x2_t Scale8TwoNeon(int64x2_t two, float64x2_t v) {
    const float64x2_t p = vaddq_f64(vmulq_f64(vcvtq_f64_s64(two), v), vdupq_n_f64(kMid8));
    const float64x2_t held = vminq_f64(vmaxq_f64(p, vdupq_n_f64(0.0)), vdupq_n_f64(255.0));
    return vmovn_s64(vcvtq_s64_f64(held));
}

// Eight deviations (int16) to eight results (int16, 0 to 255).
inline int16x8_t Scale8EightNeon(int16x8_t d, float64x2_t v) {
    const int32x4_t lo = vmovl_s16(vget_low_s16(d));
    const int32x4_t hi = vmovl_high_s16(d);
    const int32x4_t a = vcombine_s32(Scale8TwoNeon(vmovl_s32(vget_low_s32(lo)), v),
                                     Scale8TwoNeon(vmovl_high_s32(lo), v));
    const int32x4_t b = vcombine_s32(Scale8TwoNeon(vmovl_s32(vget_low_s32(hi)), v),
                                     Scale8TwoNeon(vmovl_high_s32(hi), v));
    return vcombine_s16(vmovn_s32(a), vmovn_s32(b));
}

void ScaleNeon8(uint8_t* mix, const uint8_t* block, size_t count, float volume) {
    const float64x2_t v = vdupq_n_f64(volume);
    const int16x8_t mid = vdupq_n_s16(kMid8);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8x16_t b = vld1q_u8(block + i);
        const int16x8_t lo = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(b))), mid);
        const int16x8_t hi = vsubq_s16(vreinterpretq_s16_u16(vmovl_high_u8(b)), mid);
        const uint8x16_t scaled =
            vcombine_u8(vqmovun_s16(Scale8EightNeon(lo, v)), vqmovun_s16(Scale8EightNeon(hi, v)));
        vst1q_u8(mix + i, AddSample8Neon(scaled, vld1q_u8(mix + i)));
    }
    ScalePlain8(mix + i, block + i, count - i, volume);
}

PeakLevels PeaksNeon16(const int16_t* samples, size_t count, bool stereo) {
    int16x8_t high = vdupq_n_s16(0);
    int16x8_t low = high;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int16x8_t x = vld1q_s16(samples + i);
        high = vmaxq_s16(high, x);
        low = vminq_s16(low, x);
    }
    int16_t highs[8];
    int16_t lows[8];
    vst1q_s16(highs, high);
    vst1q_s16(lows, low);
    return PeaksFromLanes16(highs, lows, samples, i, count, stereo);
}

PeakLevels PeaksNeon8(const uint8_t* samples, size_t count, bool stereo) {
    uint8x16_t high = vdupq_n_u8(kMid8);
    uint8x16_t low = high;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8x16_t x = vld1q_u8(samples + i);
        high = vmaxq_u8(high, x);
        low = vminq_u8(low, x);
    }
    uint8_t highs[16];
    uint8_t lows[16];
    vst1q_u8(highs, high);
    vst1q_u8(lows, low);
    return PeaksFromLanes8(highs, lows, samples, i, count, stereo);
}

void SpreadNeon16(uint8_t* dst, const uint8_t* src, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int16x8_t x = Load8x16(src + 2 * i);
        const int32x4_t lo = vreinterpretq_s32_s16(vzip1q_s16(x, x));
        const int32x4_t hi = vreinterpretq_s32_s16(vzip2q_s16(x, x));
        uint8_t* out = dst + 8 * i;
        Store8x16(out, vreinterpretq_s16_s32(vzip1q_s32(lo, lo)));
        Store8x16(out + 16, vreinterpretq_s16_s32(vzip2q_s32(lo, lo)));
        Store8x16(out + 32, vreinterpretq_s16_s32(vzip1q_s32(hi, hi)));
        Store8x16(out + 48, vreinterpretq_s16_s32(vzip2q_s32(hi, hi)));
    }
    SpreadPlain16(dst + 8 * i, src + 2 * i, count - i);
}

uint64_t ClippedNeon16(const int16_t* samples, size_t count) {
    const int16x8_t high = vdupq_n_s16(kLimit16 - 1);
    const int16x8_t low = vdupq_n_s16(-(kLimit16 - 1));
    uint64_t clipped = 0;
    size_t i = 0;
    while (i + 8 <= count) {
        const size_t stop = i + std::min((count - i) / 8, kClipRun16) * 8;
        uint16x8_t counts = vdupq_n_u16(0);
        for (; i < stop; i += 8) {
            const int16x8_t x = vld1q_s16(samples + i);
            counts = vsubq_u16(counts, vorrq_u16(vcgtq_s16(x, high), vcltq_s16(x, low)));
        }
        clipped += vaddlvq_u16(counts);
    }
    return clipped + ClippedPlain16(samples + i, count - i);
}

uint64_t ClippedNeon8(const uint8_t* samples, size_t count) {
    uint64_t clipped = 0;
    size_t i = 0;
    while (i + 16 <= count) {
        const size_t stop = i + std::min((count - i) / 16, kClipRun8) * 16;
        uint8x16_t counts = vdupq_n_u8(0);
        for (; i < stop; i += 16) {
            const uint8x16_t x = vld1q_u8(samples + i);
            counts = vsubq_u8(counts,
                              vorrq_u8(vceqq_u8(x, vdupq_n_u8(0)), vceqq_u8(x, vdupq_n_u8(255))));
        }
        clipped += vaddlvq_u8(counts);
    }
    return clipped + ClippedPlain8(samples + i, count - i);
}

// Four positions a step, in double as the plain loop has them.
void PositionsNeon(uint32_t* frames, size_t first, size_t count, double step, uint32_t last) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const float64x2_t by = vdupq_n_f64(step);
        const float64x2_t top = vdupq_n_f64(static_cast<double>(last));
        const double start[2] = {static_cast<double>(first), static_cast<double>(first + 1)};
        float64x2_t j0 = vld1q_f64(start);
        float64x2_t j1 = vaddq_f64(j0, vdupq_n_f64(2.0));
        for (; i + 4 <= count; i += 4) {
            const uint32x2_t a = vmovn_u64(vcvtq_u64_f64(vminq_f64(vmulq_f64(j0, by), top)));
            const uint32x2_t b = vmovn_u64(vcvtq_u64_f64(vminq_f64(vmulq_f64(j1, by), top)));
            vst1q_u32(frames + i, vcombine_u32(a, b));
            j0 = vaddq_f64(j0, vdupq_n_f64(4.0));
            j1 = vaddq_f64(j1, vdupq_n_f64(4.0));
        }
    }
    PositionsPlain(frames + i, first + i, count - i, step, last);
}

// Four 4-byte frames a step, at positions found four at a time, up to the
// frames that repeat the last one.
void Pick32Neon(uint8_t* dst, const uint8_t* src, size_t count, double step, uint32_t last) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const size_t run = FirstAtLast(count, step, last);
        const float64x2_t by = vdupq_n_f64(step);
        const double start[2] = {0.0, 1.0};
        float64x2_t j0 = vld1q_f64(start);
        float64x2_t j1 = vaddq_f64(j0, vdupq_n_f64(2.0));
        for (; i + 4 <= run; i += 4) {
            // Below the last frame, so truncation alone gives the position.
            const uint64x2_t a = vcvtq_u64_f64(vmulq_f64(j0, by));
            const uint64x2_t b = vcvtq_u64_f64(vmulq_f64(j1, by));
            uint8_t* out = dst + 4 * i;
            std::memcpy(out, src + 4 * vgetq_lane_u64(a, 0), 4);
            std::memcpy(out + 4, src + 4 * vgetq_lane_u64(a, 1), 4);
            std::memcpy(out + 8, src + 4 * vgetq_lane_u64(b, 0), 4);
            std::memcpy(out + 12, src + 4 * vgetq_lane_u64(b, 1), 4);
            j0 = vaddq_f64(j0, vdupq_n_f64(4.0));
            j1 = vaddq_f64(j1, vdupq_n_f64(4.0));
        }
    }
    Pick32From(dst + 4 * i, src, i, count - i, step, last);
}

// A volume per stereo channel, eight samples a step, for gains whose
// products need no limit; any other pair takes the plain loop.
size_t PairStepsNeon(int16_t* mix, const int16_t* block, size_t count, float left, float right) {
    if (PairNeedsLimit(left, right)) return 0;
    const float64x2_t v = {static_cast<double>(left), static_cast<double>(right)};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int16x8_t scaled = ScaleEightNeon<false>(vld1q_s16(block + i), v);
        vst1q_s16(mix + i, LimitedSumNeon(vld1q_s16(mix + i), scaled));
    }
    return i;
}

constexpr Table kNeon{Path::Neon,    AddNeon16,     LimitNeon16,   HalveNeon16,  ScaleNeon16,
                      AddNeon8,      ScaleNeon8,    PeaksNeon16,   PeaksNeon8,   SpreadNeon16,
                      RescaleNeon16, RehalveNeon16, ClippedNeon16, ClippedNeon8, PositionsNeon,
                      Pick32Neon,    PairStepsNeon};

#endif  // VELMORA_NEON_KERNELS

bool Supports(Path path) {
#ifdef VELMORA_X86_KERNELS
    __builtin_cpu_init();
    if (path == Path::Avx512) {
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    if (path == Path::Avx2) return __builtin_cpu_supports("avx2");
    if (path == Path::Sse2) return __builtin_cpu_supports("sse2");
#endif
#ifdef VELMORA_NEON_KERNELS
    // Every arm64 processor has NEON.
    if (path == Path::Neon) return true;
#endif
    return path == Path::Plain;
}

const Table* TableFor(Path path) {
#ifdef VELMORA_X86_KERNELS
    if (path == Path::Avx512) return &kAvx512;
    if (path == Path::Avx2) return &kAvx2;
    if (path == Path::Sse2) return &kSse2;
#endif
#ifdef VELMORA_NEON_KERNELS
    if (path == Path::Neon) return &kNeon;
#endif
    (void)path;
    return &kPlain;
}

// The best supported path at or below the one wanted; a vector path of the
// other processor family stands for that family's best.
Path Usable(Path wanted) {
    if (Supports(wanted)) return wanted;
    if (wanted == Path::Plain) return Path::Plain;
    if (Supports(Path::Neon)) return Path::Neon;
    // x86 paths from the best down; NEON stands for the best.
    const Path x86[] = {Path::Avx512, Path::Avx2, Path::Sse2};
    bool below = wanted == Path::Neon;
    for (Path path : x86) {
        below = below || path == wanted;
        if (below && Supports(path)) return path;
    }
    return Path::Plain;
}

Path StartingPath() {
    const char* asked = std::getenv("VELMORA_KERNELS");
    if (asked && std::strcmp(asked, "plain") == 0) return Path::Plain;
    if (asked && std::strcmp(asked, "sse2") == 0) return Usable(Path::Sse2);
    if (asked && std::strcmp(asked, "avx2") == 0) return Usable(Path::Avx2);
    return Usable(Path::Avx512);
}

// The table in use; set once before the first mix, or by SelectPath.
std::atomic<const Table*>& Current() {
    static std::atomic<const Table*> current{TableFor(StartingPath())};
    return current;
}

const Table& Active() { return *Current().load(std::memory_order_relaxed); }

// The shift for a volume of 2^-shift with shift 1 to 15, else 0.
int HalvingShift(float volume) {
    int exponent = 0;
    const float mantissa = std::frexp(volume, &exponent);
    if (mantissa != 0.5f || exponent > 0 || exponent < -14) return 0;
    return 1 - exponent;
}

}  // namespace

Path ActivePath() { return Active().path; }

Path SelectPath(Path wanted) {
    const Path path = Usable(wanted);
    Current().store(TableFor(path), std::memory_order_relaxed);
    return path;
}

const char* PathName(Path path) {
    switch (path) {
        case Path::Avx512:
            return "avx512";
        case Path::Avx2:
            return "avx2";
        case Path::Sse2:
            return "sse2";
        case Path::Neon:
            return "neon";
        default:
            return "plain";
    }
}

void MixScaled16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    const Table& table = Active();
    if (volume == 1.0f) return table.add16(mix, block, count);
    // Every finite sample times 0 truncates to 0, and a NaN volume silences.
    if (volume == 0.0f || std::isnan(volume)) return table.limit16(mix, count);
    if (std::isinf(volume)) return ScalePlain16(mix, block, count, volume);
    if (const int shift = HalvingShift(volume)) return table.halve16(mix, block, count, shift);
    table.scale16(mix, block, count, volume);
}

void MixScaled8(uint8_t* mix, const uint8_t* block, size_t count, float volume) {
    const Table& table = Active();
    if (volume == 1.0f) return table.add8(mix, block, count);
    // Both scale every byte to 127, and AddSample8(127, m) is m.
    if (volume == 0.0f || std::isnan(volume)) return;
    if (std::isinf(volume)) return ScalePlain8(mix, block, count, volume);
    table.scale8(mix, block, count, volume);
}

namespace {

// One sample mixed as MixScaled16 mixes it at this volume.
int16_t MixedSample16(int16_t mix, int16_t sample, float volume) {
    if (volume == 0.0f || std::isnan(volume)) return std::max(mix, static_cast<int16_t>(-kLimit16));
    if (volume != 1.0f) ScaleVolume16(&sample, 1, volume);
    return static_cast<int16_t>(std::clamp(mix + sample, -kLimit16, kLimit16));
}

// One sample mixed as MixScaled8 mixes it at this volume.
uint8_t MixedSample8(uint8_t mix, uint8_t sample, float volume) {
    if (volume == 0.0f || std::isnan(volume)) return mix;
    if (volume != 1.0f) ScaleVolume8(&sample, 1, volume);
    return AddSample8(sample, mix);
}

}  // namespace

void MixScaledPair16(int16_t* mix, const int16_t* block, size_t count, float left, float right) {
    if (left == right) return MixScaled16(mix, block, count, left);
    const size_t i0 = std::isfinite(left) && std::isfinite(right)
                          ? Active().pairSteps16(mix, block, count, left, right)
                          : 0;
    for (size_t i = i0; i < count; ++i)
        mix[i] = MixedSample16(mix[i], block[i], i % 2 ? right : left);
}

void MixScaledPair8(uint8_t* mix, const uint8_t* block, size_t count, float left, float right) {
    if (left == right) return MixScaled8(mix, block, count, left);
    for (size_t i = 0; i < count; ++i)
        mix[i] = MixedSample8(mix[i], block[i], i % 2 ? right : left);
}

void Scale16(int16_t* samples, size_t count, float volume) {
    const Table& table = Active();
    // 0, 1.0 (which raises -32768 to -32767), NaN and infinite volumes as the rule has them.
    if (volume == 0.0f || volume == 1.0f || !std::isfinite(volume)) {
        return ScaleVolume16(samples, count, volume);
    }
    if (const int shift = HalvingShift(volume)) return table.rehalve16(samples, count, shift);
    table.rescale16(samples, count, volume);
}

PeakLevels MeasurePeaks16(const int16_t* samples, size_t count, bool stereo) {
    return Active().peaks16(samples, count, stereo);
}

PeakLevels MeasurePeaks8(const uint8_t* samples, size_t count, bool stereo) {
    return Active().peaks8(samples, count, stereo);
}

void SpreadHalfRate16(uint8_t* dst, const uint8_t* src, size_t count) {
    Active().spread16(dst, src, count);
}

uint64_t CountClipped16(const int16_t* samples, size_t count) {
    return Active().clipped16(samples, count);
}

uint64_t CountClipped8(const uint8_t* samples, size_t count) {
    return Active().clipped8(samples, count);
}

void PickPositions(uint32_t* frames, size_t first, size_t count, double step, uint32_t last) {
    Active().positions(frames, first, count, step, last);
}

void Pick32(uint8_t* dst, const uint8_t* src, size_t count, double step, uint32_t last) {
    Active().pick32(dst, src, count, step, last);
}

void SpreadHalfRate8(uint8_t* dst, const uint8_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) std::memset(dst + 4 * i, src[i], 4);
}

}  // namespace velmora::kernels

// ---- The rate stage's pick and the mix in one pass ----

namespace velmora::kernels {
namespace {

// Frames from .. count - 1, picked a chunk at a time onto the stack and mixed
// from there: the reference form, and every form's tail.
void MixPickedFrom(int16_t* mix, const uint8_t* src, size_t from, size_t count, double step,
                   uint32_t last, float left, float right) {
    constexpr size_t kFrames = 128;
    uint32_t at[kFrames];
    int16_t picked[2 * kFrames];
    for (size_t done = from; done < count;) {
        const size_t n = std::min(kFrames, count - done);
        PickPositions(at, done, n, step, last);
        for (size_t i = 0; i < n; ++i) std::memcpy(picked + 2 * i, src + size_t{4} * at[i], 4);
        MixScaledPair16(mix + 2 * done, picked, 2 * n, left, right);
        done += n;
    }
}

#ifdef VELMORA_X86_KERNELS

// One 4-byte frame into the low lane.
VELMORA_SSE2 inline __m128i FrameSse2(const uint8_t* src, uint32_t frame) {
    int32_t bits;
    std::memcpy(&bits, src + size_t{4} * frame, 4);
    return _mm_cvtsi32_si128(bits);
}

// Four frames a step, below the last frame (so truncation alone gives their
// positions), loaded one by one and mixed by scale(frames) into mix (at a
// gain of 1.0 the frames themselves: the mix's sum is the plain add's);
// returns the frames done.
template <class Scale>
VELMORA_SSE2 size_t PickedStepsSse2(int16_t* mix, const uint8_t* src, size_t run, double step,
                                    Scale scale) {
    const __m128d by = _mm_set1_pd(step);
    const __m128d four = _mm_set1_pd(4.0);
    __m128d j0 = _mm_set_pd(1.0, 0.0);
    __m128d j1 = _mm_set_pd(3.0, 2.0);
    alignas(16) uint32_t at[4];
    size_t i = 0;
    for (; i + 4 <= run; i += 4) {
        const __m128i a = _mm_cvttpd_epi32(_mm_mul_pd(j0, by));
        const __m128i b = _mm_cvttpd_epi32(_mm_mul_pd(j1, by));
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi64(a, b));
        const __m128i x =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(FrameSse2(src, at[0]), FrameSse2(src, at[1])),
                               _mm_unpacklo_epi32(FrameSse2(src, at[2]), FrameSse2(src, at[3])));
        auto* m = reinterpret_cast<__m128i*>(mix + 2 * i);
        _mm_storeu_si128(m, LimitedSumSse2(_mm_loadu_si128(m), scale(x)));
        j0 = _mm_add_pd(j0, four);
        j1 = _mm_add_pd(j1, four);
    }
    return i;
}

// Eight samples (four frames) in double at a gain per channel, as
// MixScaledPair16 scales them.
template <bool Held>
struct PairScaleSse2 {
    __m128d v;
    __m128d low;
    VELMORA_SSE2 __m128i operator()(__m128i x) const {
        const __m128d high = _mm_set1_pd(kLimit16);
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        return _mm_packs_epi32(ScaleFourSse2<Held>(lo, v, low, high),
                               ScaleFourSse2<Held>(hi, v, low, high));
    }
};

// A gain of 1.0 on both channels: the samples themselves.
struct UnitySse2 {
    VELMORA_SSE2 __m128i operator()(__m128i x) const { return x; }
};

// The same at exact gains.
struct ExactScaleLanesSse2 {
    __m128i high;
    __m128i low;
    __m128i unit;
    VELMORA_SSE2 __m128i operator()(__m128i x) const { return ExactScaleSse2(x, high, low, unit); }
};

VELMORA_SSE2 void MixPickedSse2(int16_t* mix, const uint8_t* src, size_t count, double step,
                                uint32_t last, float left, float right) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const size_t run = FirstAtLast(count, step, last);
        ExactGain16 l, r;
        if (left == 1.0f && right == 1.0f) {
            i = PickedStepsSse2(mix, src, run, step, UnitySse2{});
        } else if (ExactGainFor(left, l) && ExactGainFor(right, r)) {
            i = PickedStepsSse2(mix, src, run, step,
                                ExactScaleLanesSse2{_mm_set1_epi32(GainLanes(l.high, r.high)),
                                                    _mm_set1_epi32(GainLanes(l.low, r.low)),
                                                    _mm_set1_epi32(GainLanes(l.unit, r.unit))});
        } else {
            const __m128d v = _mm_setr_pd(left, right);
            const __m128d low = _mm_setr_pd(PairLow(left), PairLow(right));
            i = PairNeedsLimit(left, right)
                    ? PickedStepsSse2(mix, src, run, step, PairScaleSse2<true>{v, low})
                    : PickedStepsSse2(mix, src, run, step, PairScaleSse2<false>{v, low});
        }
    }
    MixPickedFrom(mix, src, i, count, step, last, left, right);
}

// Eight int32 samples times their gains (lanes of v repeat across both
// halves), limited when Held, truncated.
template <bool Held>
VELMORA_AVX2 inline __m256i ScaleEightAvx2(__m256i x, __m256d v, __m256d low, __m256d high) {
    __m256d p0 = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)), v);
    __m256d p1 = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), v);
    if (Held) {
        p0 = _mm256_min_pd(_mm256_max_pd(p0, low), high);
        p1 = _mm256_min_pd(_mm256_max_pd(p1, low), high);
    }
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(p0)),
                                   _mm256_cvttpd_epi32(p1), 1);
}

// Eight frames a step, gathered at their positions below the last frame and
// mixed by scale(frames) into mix; returns the frames done.
template <class Scale>
VELMORA_AVX2 size_t PickedStepsAvx2(int16_t* mix, const uint8_t* src, size_t run, double step,
                                    Scale scale) {
    const __m256d by = _mm256_set1_pd(step);
    const __m256d eight = _mm256_set1_pd(8.0);
    __m256d j = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const auto* base = reinterpret_cast<const int*>(src);
    size_t i = 0;
    for (; i + 8 <= run; i += 8) {
        const __m256i x = _mm256_i32gather_epi32(base, PositionsBelowLastAvx2(j, by), 4);
        auto* m = reinterpret_cast<__m256i*>(mix + 2 * i);
        _mm256_storeu_si256(m, LimitedSumAvx2(_mm256_loadu_si256(m), scale(x)));
        j = _mm256_add_pd(j, eight);
    }
    return i;
}

// Sixteen samples in double at a gain per channel, widened in their lanes:
// samples 0-3 and 8-11 in one register, 4-7 and 12-15 in the other, so that
// the lane-wise pack leaves them in order.
template <bool Held>
struct PairScaleAvx2 {
    __m256d v;
    __m256d low;
    VELMORA_AVX2 __m256i operator()(__m256i x) const {
        const __m256d high = _mm256_set1_pd(kLimit16);
        const __m256i a = _mm256_srai_epi32(_mm256_unpacklo_epi16(x, x), 16);
        const __m256i b = _mm256_srai_epi32(_mm256_unpackhi_epi16(x, x), 16);
        return _mm256_packs_epi32(ScaleEightAvx2<Held>(a, v, low, high),
                                  ScaleEightAvx2<Held>(b, v, low, high));
    }
};

struct UnityAvx2 {
    VELMORA_AVX2 __m256i operator()(__m256i x) const { return x; }
};

// Sixteen samples at exact gains, as ExactScaleSse2 scales eight.
struct ExactScaleLanesAvx2 {
    __m256i high;
    __m256i low;
    __m256i unit;
    VELMORA_AVX2 __m256i operator()(__m256i s) const {
        const __m256i sign = _mm256_srai_epi16(s, 15);
        const __m256i a = _mm256_sub_epi16(_mm256_xor_si256(s, sign), sign);
        const __m256i lowHalf = _mm256_mullo_epi16(a, high);
        const __m256i rest = _mm256_mulhi_epu16(a, low);
        const __m256i carry =
            _mm256_cmpgt_epi16(_mm256_xor_si256(rest, _mm256_set1_epi16(-32768)),
                               _mm256_xor_si256(lowHalf, _mm256_set1_epi16(0x7FFF)));
        const __m256i whole = _mm256_sub_epi16(_mm256_mulhi_epu16(a, high), carry);
        const __m256i r = _mm256_mulhi_epu16(_mm256_slli_epi16(whole, 1), unit);
        return _mm256_sub_epi16(_mm256_xor_si256(r, sign), sign);
    }
};

VELMORA_AVX2 void MixPickedAvx2(int16_t* mix, const uint8_t* src, size_t count, double step,
                                uint32_t last, float left, float right) {
    size_t i = 0;
    if (last <= kVectorLast) {
        const size_t run = FirstAtLast(count, step, last);
        ExactGain16 l, r;
        if (left == 1.0f && right == 1.0f) {
            i = PickedStepsAvx2(mix, src, run, step, UnityAvx2{});
        } else if (ExactGainFor(left, l) && ExactGainFor(right, r)) {
            i = PickedStepsAvx2(mix, src, run, step,
                                ExactScaleLanesAvx2{_mm256_set1_epi32(GainLanes(l.high, r.high)),
                                                    _mm256_set1_epi32(GainLanes(l.low, r.low)),
                                                    _mm256_set1_epi32(GainLanes(l.unit, r.unit))});
        } else {
            const __m256d v = _mm256_setr_pd(left, right, left, right);
            const __m256d low =
                _mm256_setr_pd(PairLow(left), PairLow(right), PairLow(left), PairLow(right));
            i = PairNeedsLimit(left, right)
                    ? PickedStepsAvx2(mix, src, run, step, PairScaleAvx2<true>{v, low})
                    : PickedStepsAvx2(mix, src, run, step, PairScaleAvx2<false>{v, low});
        }
    }
    MixPickedFrom(mix, src, i, count, step, last, left, right);
}

#endif  // VELMORA_X86_KERNELS

}  // namespace

void MixPicked16(int16_t* mix, const uint8_t* src, size_t count, double step, uint32_t last,
                 float left, float right) {
    // The vector forms take finite gains; the others mix as the plain rule has them.
    if (std::isfinite(left) && std::isfinite(right)) {
#ifdef VELMORA_X86_KERNELS
        // AVX-512 processors take the AVX2 form: its gathers are what the pick needs.
        const Path path = ActivePath();
        if (path == Path::Avx2 || path == Path::Avx512)
            return MixPickedAvx2(mix, src, count, step, last, left, right);
        if (path == Path::Sse2) return MixPickedSse2(mix, src, count, step, last, left, right);
#endif
    }
    MixPickedFrom(mix, src, 0, count, step, last, left, right);
}

}  // namespace velmora::kernels
