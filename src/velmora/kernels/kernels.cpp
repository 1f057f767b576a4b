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
#include <immintrin.h>
#define VELMORA_SSE2 __attribute__((target("sse2")))
#define VELMORA_AVX2 __attribute__((target("avx2")))
#endif

namespace velmora::kernels {
namespace {

constexpr int kLimit16 = kMax16;
constexpr int kMid8 = kMixerZero8;
constexpr size_t kChunk = 256;  // samples scaled on the stack at a time by the plain path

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

constexpr Table kPlain{Path::Plain,  AddPlain16,    LimitPlain16,   HalvePlain16,
                       ScalePlain16, AddPlain8,     ScalePlain8,    PeaksPlain16,
                       PeaksPlain8,  SpreadPlain16, RescalePlain16, RehalvePlain16};

#ifdef VELMORA_X86_KERNELS

// ---- SSE2: eight 16-bit or sixteen 8-bit samples a step ----

// Four int32 samples times the volume, limited to [low, high] and truncated;
// every product is exact in double precision.
VELMORA_SSE2 inline __m128i ScaleFourSse2(__m128i four, __m128d volume, __m128d low, __m128d high) {
    __m128d p0 = _mm_mul_pd(_mm_cvtepi32_pd(four), volume);
    __m128d p1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(four, 0x4E)), volume);
    p0 = _mm_min_pd(_mm_max_pd(p0, low), high);
    p1 = _mm_min_pd(_mm_max_pd(p1, low), high);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(p0), _mm_cvttpd_epi32(p1));
}

// The mixer's sum: the saturating add, then -32768 raised to -32767.
VELMORA_SSE2 inline __m128i LimitedSumSse2(__m128i mix, __m128i add) {
    return _mm_max_epi16(_mm_adds_epi16(mix, add), _mm_set1_epi16(-kLimit16));
}

// Eight samples scaled as ScaleVolume16 does for a finite volume.
VELMORA_SSE2 inline __m128i ScaleEightSse2(__m128i x, __m128d v, __m128d low, __m128d high) {
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    return _mm_packs_epi32(ScaleFourSse2(lo, v, low, high), ScaleFourSse2(hi, v, low, high));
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

VELMORA_SSE2 void ScaleSse2_16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    const __m128d v = _mm_set1_pd(volume);
    const __m128d low = _mm_set1_pd(-kLimit16);
    const __m128d high = _mm_set1_pd(kLimit16);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* m = reinterpret_cast<__m128i*>(mix + i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        _mm_storeu_si128(m, LimitedSumSse2(_mm_loadu_si128(m), ScaleEightSse2(x, v, low, high)));
    }
    ScalePlain16(mix + i, block + i, count - i, volume);
}

VELMORA_SSE2 void RescaleSse2_16(int16_t* samples, size_t count, float volume) {
    const __m128d v = _mm_set1_pd(volume);
    const __m128d low = _mm_set1_pd(-kLimit16);
    const __m128d high = _mm_set1_pd(kLimit16);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* s = reinterpret_cast<__m128i*>(samples + i);
        _mm_storeu_si128(s, ScaleEightSse2(_mm_loadu_si128(s), v, low, high));
    }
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

// Lanes alternate left and right from an even start, so even lanes belong to
// channel 0 and odd lanes to channel 1 (or 0 for mono).
template <class Lane>
void FoldLanes(PeakLevels& levels, const Lane* top, size_t lanes, bool stereo) {
    for (size_t lane = 0; lane < lanes; ++lane) {
        int& t = levels.top[stereo ? lane % 2 : 0];
        t = std::max(t, static_cast<int>(top[lane]));
    }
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
    int tops[8];
    for (int lane = 0; lane < 8; ++lane) tops[lane] = std::max(int{highs[lane]}, -int{lows[lane]});
    PeakLevels levels;
    FoldLanes(levels, tops, 8, stereo);
    PeaksTail(levels, samples, i, count, stereo, [](int16_t s) { return std::abs(int{s}); });
    return levels;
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
    int tops[16];
    for (int lane = 0; lane < 16; ++lane)
        tops[lane] = std::max(int{highs[lane]} - kMid8, kMid8 - int{lows[lane]});
    PeakLevels levels;
    FoldLanes(levels, tops, 16, stereo);
    PeaksTail(levels, samples, i, count, stereo,
              [](uint8_t s) { return std::abs(int{s} - kMid8); });
    return levels;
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

constexpr Table kSse2{Path::Sse2,   AddSse2_16,    LimitSse2_16,   HalveSse2_16,
                      ScaleSse2_16, AddSse2_8,     ScaleSse2_8,    PeaksSse2_16,
                      PeaksSse2_8,  SpreadSse2_16, RescaleSse2_16, RehalveSse2_16};

// ---- AVX2: sixteen 16-bit samples a step; the rest as SSE2 ----

VELMORA_AVX2 inline __m256i LimitedSumAvx2(__m256i mix, __m256i add) {
    return _mm256_max_epi16(_mm256_adds_epi16(mix, add), _mm256_set1_epi16(-kLimit16));
}

VELMORA_AVX2 inline __m128i ScaleFourAvx2(const int16_t* four, __m256d volume, __m256d low,
                                          __m256d high) {
    const __m128i x = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(four)));
    __m256d p = _mm256_mul_pd(_mm256_cvtepi32_pd(x), volume);
    p = _mm256_min_pd(_mm256_max_pd(p, low), high);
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
VELMORA_AVX2 inline __m256i ScaleSixteenAvx2(const int16_t* x, __m256d v, __m256d low,
                                             __m256d high) {
    const __m256i a =
        _mm256_inserti128_si256(_mm256_castsi128_si256(ScaleFourAvx2(x, v, low, high)),
                                ScaleFourAvx2(x + 8, v, low, high), 1);
    const __m256i b =
        _mm256_inserti128_si256(_mm256_castsi128_si256(ScaleFourAvx2(x + 4, v, low, high)),
                                ScaleFourAvx2(x + 12, v, low, high), 1);
    return _mm256_packs_epi32(a, b);
}

VELMORA_AVX2 void ScaleAvx2_16(int16_t* mix, const int16_t* block, size_t count, float volume) {
    const __m256d v = _mm256_set1_pd(volume);
    const __m256d low = _mm256_set1_pd(-kLimit16);
    const __m256d high = _mm256_set1_pd(kLimit16);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* m = reinterpret_cast<__m256i*>(mix + i);
        const __m256i scaled = ScaleSixteenAvx2(block + i, v, low, high);
        _mm256_storeu_si256(m, LimitedSumAvx2(_mm256_loadu_si256(m), scaled));
    }
    ScaleSse2_16(mix + i, block + i, count - i, volume);
}

VELMORA_AVX2 void RescaleAvx2_16(int16_t* samples, size_t count, float volume) {
    const __m256d v = _mm256_set1_pd(volume);
    const __m256d low = _mm256_set1_pd(-kLimit16);
    const __m256d high = _mm256_set1_pd(kLimit16);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i scaled = ScaleSixteenAvx2(samples + i, v, low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), scaled);
    }
    RescaleSse2_16(samples + i, count - i, volume);
}

constexpr Table kAvx2{Path::Avx2,   AddAvx2_16,    LimitSse2_16,   HalveAvx2_16,
                      ScaleAvx2_16, AddSse2_8,     ScaleSse2_8,    PeaksSse2_16,
                      PeaksSse2_8,  SpreadSse2_16, RescaleAvx2_16, RehalveSse2_16};

#endif  // VELMORA_X86_KERNELS

bool Supports(Path path) {
#ifdef VELMORA_X86_KERNELS
    __builtin_cpu_init();
    if (path == Path::Avx2) return __builtin_cpu_supports("avx2");
    if (path == Path::Sse2) return __builtin_cpu_supports("sse2");
#endif
    return path == Path::Plain;
}

const Table* TableFor(Path path) {
#ifdef VELMORA_X86_KERNELS
    if (path == Path::Avx2) return &kAvx2;
    if (path == Path::Sse2) return &kSse2;
#else
    (void)path;
#endif
    return &kPlain;
}

// The best supported path at or below the one wanted.
Path Usable(Path wanted) {
    if (wanted == Path::Avx2 && !Supports(Path::Avx2)) wanted = Path::Sse2;
    if (wanted == Path::Sse2 && !Supports(Path::Sse2)) wanted = Path::Plain;
    return wanted;
}

Path StartingPath() {
    const char* asked = std::getenv("VELMORA_KERNELS");
    if (asked && std::strcmp(asked, "plain") == 0) return Path::Plain;
    if (asked && std::strcmp(asked, "sse2") == 0) return Usable(Path::Sse2);
    return Usable(Path::Avx2);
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
        case Path::Avx2:
            return "avx2";
        case Path::Sse2:
            return "sse2";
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

void SpreadHalfRate8(uint8_t* dst, const uint8_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) std::memset(dst + 4 * i, src[i], 4);
}

}  // namespace velmora::kernels
