#include "velmora/kernels/kernels_high.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace velmora::kernels {
namespace {

int16_t Load16(const uint8_t* p) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
}

#ifdef __SSE2__
// Rounds to nearest, ties to even, as Product does.
__m128i Products(__m128 x, __m128 gain) {
    const __m128 p = _mm_mul_ps(x, gain);
    const __m128 held =
        _mm_min_ps(_mm_max_ps(p, _mm_set1_ps(-kProductHold)), _mm_set1_ps(kProductHold));
    return _mm_cvtps_epi32(held);
}
#endif

}  // namespace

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

}  // namespace velmora::kernels
