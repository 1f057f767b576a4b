/*
 * Adds scaled 16-bit or float samples into 32-bit sums that the caller keeps, turns those sums
 * into output samples, and computes the filter of the variable-rate converter. A block is built by
 * any number of Add calls on the same sums and ended by one SaturateSum call, which writes the
 * output and zeroes the sums for the next block. An adder runs its vector steps over whole groups,
 * then a scalar loop carries on from the index they reached. The adders' form is fixed when the
 * code is compiled, while the filter's is picked at run time through ChosenFilterLoops. The forms
 * must agree to the last bit, so changing the rounding or the order of additions in one means
 * changing the others too.
 */
#include "velmora/kernels/kernels_high.h"

#include <cstring>

#include "velmora/kernels/kernels.h"

#ifdef __SSE2__
#include <immintrin.h>
// Lets a single function use AVX2 while the rest of the file keeps the baseline instruction set.
// Such a function may run only on a processor that has AVX2, so it is reached through
// ChosenFilterLoops. The attribute does not turn on fused multiply-add, which would round
// differently from the SSE2 form.
#define VELMORA_HIGH_AVX2 __attribute__((target("avx2")))
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define VELMORA_HIGH_NEON 1
#include <arm_neon.h>
#endif

namespace velmora::kernels {
namespace {

int16_t Load16(const uint8_t* p) {
    int16_t s;
    // The byte pointer may be odd, so the sample is copied out rather than read through an int16_t
    // pointer.
    std::memcpy(&s, p, 2);
    return s;
}

#ifdef __SSE2__
// Rounds to nearest, ties to even, as Product does.
__m128i Products(__m128 x, __m128 gain) {
    const __m128 p = _mm_mul_ps(x, gain);
    // The hold must come before the conversion, which yields INT32_MIN for a value beyond 32 bits,
    // turning a loud positive sample into a negative one. For example, 32767 at gain 40 is 1310680
    // and is held to 1048576.
    const __m128 held =
        _mm_min_ps(_mm_max_ps(p, _mm_set1_ps(-kProductHold)), _mm_set1_ps(kProductHold));
    // Converts by the rounding mode in force, as nearbyint does in Product. In the default mode
    // 2.5 becomes 2 and 3.5 becomes 4.
    return _mm_cvtps_epi32(held);
}
#endif

#ifdef VELMORA_HIGH_NEON
// Rounds to nearest, ties to even, as Product does.
inline int32x4_t Products(float32x4_t x, float32x4_t gain) {
    const float32x4_t p = vmulq_f32(x, gain);
    const float32x4_t held =
        vminq_f32(vmaxq_f32(p, vdupq_n_f32(-kProductHold)), vdupq_n_f32(kProductHold));
    // This instruction names its own rounding, to nearest with ties to even, whatever mode is set.
    return vcvtnq_s32_f32(held);
}

// Eight 16-bit samples of a byte block of any alignment.
inline int16x8_t Load8(const uint8_t* p) { return vreinterpretq_s16_u8(vld1q_u8(p)); }

// The addition wraps rather than saturates, so the sums rely on kProductHold: 1024 products of
// 2^20 reach 2^30, which still fits.
inline void AddTo(int32_t* to, int32x4_t add) { vst1q_s32(to, vaddq_s32(vld1q_s32(to), add)); }
#endif

// The 16-bit range is kept symmetric, so -32768 never appears in the output.
constexpr int32_t kLimit16 = 32767;

// The 8-bit rule for one sample: floor((s + 128) / 256) is s >> 8 plus bit 7
// of s, which cannot overflow.
inline uint8_t Saturated8(int32_t s) {
    // With s = 384 the shift gives 1 and bit 7 is set, so the level is 1 + 1 + 128 = 130. With s =
    // -128 the shift gives -1 and bit 7 adds 1, so the level is 128, the centre.
    const int32_t level = (s >> 8) + ((s >> 7) & 1) + 128;
    return static_cast<uint8_t>(std::clamp(level, 0, 255));
}

}  // namespace

// sum[i] += x[i] for count 16-bit samples: the gain of exactly 1.
void AddSamples16(int32_t* sum, const uint8_t* x, size_t count) {
    // Gives the same sums as AddScaled16 at gain 1 without going through floats: a 16-bit sample
    // is exact in single precision and far inside the hold, so Product would return it unchanged.
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i));
        // SSE2 has no widening load, so each sample is doubled into both halves of a 32-bit lane
        // and shifted down with its sign. The sample -2 becomes 0xFFFEFFFE, and the shift leaves
        // -2.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        // Steps in units of four sums, so to + 1 is where sum[i + 4] begins.
        auto* to = reinterpret_cast<__m128i*>(sum + i);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), lo));
        _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1), hi));
    }
#elif defined(VELMORA_HIGH_NEON)
    for (; i + 8 <= count; i += 8) {
        const int16x8_t v = Load8(x + 2 * i);
        AddTo(sum + i, vmovl_s16(vget_low_s16(v)));
        AddTo(sum + i + 4, vmovl_high_s16(v));
    }
#endif
    // Finishes the last count % 8 samples after vector steps, or does the whole block where no
    // vector form is built.
    for (; i < count; ++i) sum[i] += Load16(x + 2 * i);
}

namespace {

// The vector steps of the scaled add: lanes take the gains in pattern's
// order (four lanes from an even sample, so a pair of gains stays on its
// channels). Returns the samples done.
#ifdef __SSE2__
size_t AddScaledSteps16(int32_t* sum, const uint8_t* x, size_t count, __m128 g) {
    // The result is a multiple of 8, and so even, which lets AddScaledPair16 choose the channel in
    // its tail from the parity of i.
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        auto* to = reinterpret_cast<__m128i*>(sum + i);
        // Widening to float is exact for 16-bit samples, so the rounding happens in the
        // multiplication and the conversion back, just as in Product.
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), Products(_mm_cvtepi32_ps(lo), g)));
        _mm_storeu_si128(to + 1,
                         _mm_add_epi32(_mm_loadu_si128(to + 1), Products(_mm_cvtepi32_ps(hi), g)));
    }
    return i;
}
#elif defined(VELMORA_HIGH_NEON)
size_t AddScaledSteps16(int32_t* sum, const uint8_t* x, size_t count, float32x4_t g) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int16x8_t v = Load8(x + 2 * i);
        AddTo(sum + i, Products(vcvtq_f32_s32(vmovl_s16(vget_low_s16(v))), g));
        AddTo(sum + i + 4, Products(vcvtq_f32_s32(vmovl_high_s16(v)), g));
    }
    return i;
}
#else
// Reporting no samples done leaves the whole block to the caller's scalar loop. The gain is
// ignored here.
size_t AddScaledSteps16(int32_t*, const uint8_t*, size_t, float) { return 0; }
#endif

}  // namespace

// sum[i] += Product(x[i], gain) for count 16-bit samples.
void AddScaled16(int32_t* sum, const uint8_t* x, size_t count, float gain) {
#ifdef __SSE2__
    size_t i = AddScaledSteps16(sum, x, count, _mm_set1_ps(gain));
#elif defined(VELMORA_HIGH_NEON)
    size_t i = AddScaledSteps16(sum, x, count, vdupq_n_f32(gain));
#else
    size_t i = AddScaledSteps16(sum, x, count, gain);
#endif
    for (; i < count; ++i) sum[i] += Product(Load16(x + 2 * i), gain);
}

// Interleaved stereo: even samples scaled by left, odd ones by right.
void AddScaledPair16(int32_t* sum, const uint8_t* x, size_t count, float left, float right) {
#ifdef __SSE2__
    // Lane 0 is listed first, so lanes 0 and 2 take left and lanes 1 and 3 take right. This holds
    // only if x and sum both start on a left sample.
    size_t i = AddScaledSteps16(sum, x, count, _mm_setr_ps(left, right, left, right));
#elif defined(VELMORA_HIGH_NEON)
    const float pattern[4] = {left, right, left, right};
    size_t i = AddScaledSteps16(sum, x, count, vld1q_f32(pattern));
#else
    // Passing left alone loses nothing, since this form of the steps ignores its gain and the loop
    // below applies both.
    size_t i = AddScaledSteps16(sum, x, count, left);
#endif
    for (; i < count; ++i) sum[i] += Product(Load16(x + 2 * i), i % 2 ? right : left);
}

namespace {

// The vector steps of the scaled add of floats, lanes as AddScaledSteps16's.
#ifdef __SSE2__
size_t AddScaledFloatSteps(int32_t* sum, const float* x, size_t count, __m128 g) {
    // Moves four floats at a time, two whole stereo frames, so the index returned is even and the
    // parity test in AddScaledPairFloats stays true.
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        auto* to = reinterpret_cast<__m128i*>(sum + i);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), Products(_mm_loadu_ps(x + i), g)));
    }
    return i;
}
#elif defined(VELMORA_HIGH_NEON)
size_t AddScaledFloatSteps(int32_t* sum, const float* x, size_t count, float32x4_t g) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) AddTo(sum + i, Products(vld1q_f32(x + i), g));
    return i;
}
#else
size_t AddScaledFloatSteps(int32_t*, const float*, size_t, float) { return 0; }
#endif

}  // namespace

// sum[i] += Product(x[i], gain) for count float samples.
void AddScaledFloats(int32_t* sum, const float* x, size_t count, float gain) {
#ifdef __SSE2__
    size_t i = AddScaledFloatSteps(sum, x, count, _mm_set1_ps(gain));
#elif defined(VELMORA_HIGH_NEON)
    size_t i = AddScaledFloatSteps(sum, x, count, vdupq_n_f32(gain));
#else
    size_t i = AddScaledFloatSteps(sum, x, count, gain);
#endif
    for (; i < count; ++i) sum[i] += Product(x[i], gain);
}

// Stereo frames of floats: left samples scaled by left, right ones by right.
void AddScaledPairFloats(int32_t* sum, const float* x, size_t frames, float left, float right) {
    // The steps and the tail count single samples, while the caller counts frames.
    const size_t count = 2 * frames;
#ifdef __SSE2__
    size_t i = AddScaledFloatSteps(sum, x, count, _mm_setr_ps(left, right, left, right));
#elif defined(VELMORA_HIGH_NEON)
    const float pattern[4] = {left, right, left, right};
    size_t i = AddScaledFloatSteps(sum, x, count, vld1q_f32(pattern));
#else
    size_t i = AddScaledFloatSteps(sum, x, count, left);
#endif
    for (; i < count; ++i) sum[i] += Product(x[i], i % 2 ? right : left);
}

// Mono into stereo: both samples of frame f += Product(x[f], gain).
void AddSpreadFloats(int32_t* sum, const float* x, size_t frames, float gain) {
    size_t f = 0;
#ifdef __SSE2__
    const __m128 g = _mm_set1_ps(gain);
    for (; f + 4 <= frames; f += 4) {
        // Each product is computed and rounded once, then doubled: the low unpack gives p0 p0 p1
        // p1 and the high one p2 p2 p3 p3, so four mono samples fill eight sums.
        const __m128i p = Products(_mm_loadu_ps(x + f), g);
        auto* to = reinterpret_cast<__m128i*>(sum + 2 * f);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), _mm_unpacklo_epi32(p, p)));
        _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1), _mm_unpackhi_epi32(p, p)));
    }
#elif defined(VELMORA_HIGH_NEON)
    const float32x4_t g = vdupq_n_f32(gain);
    for (; f + 4 <= frames; f += 4) {
        const int32x4_t p = Products(vld1q_f32(x + f), g);
        AddTo(sum + 2 * f, vzip1q_s32(p, p));
        AddTo(sum + 2 * f + 4, vzip2q_s32(p, p));
    }
#endif
    for (; f < frames; ++f) {
        // One rounded value goes to both channels, as in the vector steps.
        const int32_t v = Product(x[f], gain);
        sum[2 * f] += v;
        sum[2 * f + 1] += v;
    }
}

// Mono into stereo with a gain per channel: frame f's left += Product(x[f],
// left), its right += Product(x[f], right).
void AddSpreadPairFloats(int32_t* sum, const float* x, size_t frames, float left, float right) {
    size_t f = 0;
#ifdef __SSE2__
    const __m128 l = _mm_set1_ps(left), r = _mm_set1_ps(right);
    for (; f + 4 <= frames; f += 4) {
        const __m128 v = _mm_loadu_ps(x + f);
        // The gains differ, so each channel needs its own products. Unpacking the two then
        // interleaves them as left 0, right 0, left 1, right 1.
        const __m128i pl = Products(v, l), pr = Products(v, r);
        auto* to = reinterpret_cast<__m128i*>(sum + 2 * f);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), _mm_unpacklo_epi32(pl, pr)));
        _mm_storeu_si128(to + 1,
                         _mm_add_epi32(_mm_loadu_si128(to + 1), _mm_unpackhi_epi32(pl, pr)));
    }
#elif defined(VELMORA_HIGH_NEON)
    const float32x4_t l = vdupq_n_f32(left), r = vdupq_n_f32(right);
    for (; f + 4 <= frames; f += 4) {
        const float32x4_t v = vld1q_f32(x + f);
        const int32x4_t pl = Products(v, l), pr = Products(v, r);
        AddTo(sum + 2 * f, vzip1q_s32(pl, pr));
        AddTo(sum + 2 * f + 4, vzip2q_s32(pl, pr));
    }
#endif
    // Takes the last frames % 4 frames, or all of them without a vector form.
    for (; f < frames; ++f) {
        sum[2 * f] += Product(x[f], left);
        sum[2 * f + 1] += Product(x[f], right);
    }
}

void SaturateSum16(int16_t* out, int32_t* sum, size_t count) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        auto* from = reinterpret_cast<__m128i*>(sum + i);
        // The pack already limits to -32768..32767, so only the bottom value needs moving up: a
        // sum of -40000 packs to -32768, and the maximum makes it -32767.
        const __m128i packed = _mm_packs_epi32(_mm_loadu_si128(from), _mm_loadu_si128(from + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_max_epi16(packed, _mm_set1_epi16(-kLimit16)));
        // Both groups of sums have been read by now. Clearing them here saves a second pass and
        // leaves the next block to start from silence.
        _mm_storeu_si128(from, zero);
        _mm_storeu_si128(from + 1, zero);
    }
#elif defined(VELMORA_HIGH_NEON)
    for (; i + 8 <= count; i += 8) {
        const int16x8_t packed =
            vcombine_s16(vqmovn_s32(vld1q_s32(sum + i)), vqmovn_s32(vld1q_s32(sum + i + 4)));
        vst1q_s16(out + i, vmaxq_s16(packed, vdupq_n_s16(-kLimit16)));
        vst1q_s32(sum + i, vdupq_n_s32(0));
        vst1q_s32(sum + i + 4, vdupq_n_s32(0));
    }
#endif
    for (; i < count; ++i) {
        // The clamp is done in 32 bits, before the narrowing cast, which would otherwise wrap a
        // loud sum.
        out[i] = static_cast<int16_t>(std::clamp(sum[i], -kLimit16, kLimit16));
        sum[i] = 0;
    }
}

void SaturateSum8(uint8_t* out, int32_t* sum, size_t count) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i bit = _mm_set1_epi32(1);
    const __m128i mid = _mm_set1_epi32(128);
    // Four sums to four levels, still 32 bits wide.
    const auto levels = [&](__m128i s) {
        // Takes the rounding bit by itself, as Saturated8 does, because adding 128 to the sum
        // before the shift could overflow near the top of the range.
        const __m128i round = _mm_and_si128(_mm_srai_epi32(s, 7), bit);
        return _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(s, 8), round), mid);
    };
    for (; i + 16 <= count; i += 16) {
        auto* from = reinterpret_cast<__m128i*>(sum + i);
        // No explicit clamp is needed, since both packs saturate: first to signed 16 bits, then to
        // 0..255. A sum of 100000 gives 390 + 1 + 128 = 519, which the second pack turns into 255.
        const __m128i a =
            _mm_packs_epi32(levels(_mm_loadu_si128(from)), levels(_mm_loadu_si128(from + 1)));
        const __m128i b =
            _mm_packs_epi32(levels(_mm_loadu_si128(from + 2)), levels(_mm_loadu_si128(from + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
        for (int k = 0; k < 4; ++k) _mm_storeu_si128(from + k, zero);
    }
#elif defined(VELMORA_HIGH_NEON)
    const auto levels = [](int32x4_t s) {
        const int32x4_t round = vandq_s32(vshrq_n_s32(s, 7), vdupq_n_s32(1));
        // Narrows to 16 bits with saturation inside the lambda, and vqmovun_s16 below then limits
        // to 0..255.
        return vqmovn_s32(vaddq_s32(vaddq_s32(vshrq_n_s32(s, 8), round), vdupq_n_s32(128)));
    };
    for (; i + 16 <= count; i += 16) {
        const int16x8_t a =
            vcombine_s16(levels(vld1q_s32(sum + i)), levels(vld1q_s32(sum + i + 4)));
        const int16x8_t b =
            vcombine_s16(levels(vld1q_s32(sum + i + 8)), levels(vld1q_s32(sum + i + 12)));
        vst1q_u8(out + i, vcombine_u8(vqmovun_s16(a), vqmovun_s16(b)));
        for (int k = 0; k < 16; k += 4) vst1q_s32(sum + i + k, vdupq_n_s32(0));
    }
#endif
    for (; i < count; ++i) {
        out[i] = Saturated8(sum[i]);
        sum[i] = 0;
    }
}

// ---- The variable-rate converter's filter ----

namespace {

// The width of one AVX2 register, which the narrower forms imitate with two registers or an array.
// The vector filter loops have no tail, so taps that were not a multiple of this would make them
// read past the tables.
constexpr size_t kTapLanes = 8;

// The lanes' sums in the order every path keeps: lanes k and k + 4 first,
// then the even and odd pairs, then the two.
float CombineLanes(const float* lane) {
    // Float addition depends on its order, so this grouping is part of the result and must match
    // CombineSse2 and CombineNeon.
    const float b0 = lane[0] + lane[4], b1 = lane[1] + lane[5];
    const float b2 = lane[2] + lane[6], b3 = lane[3] + lane[7];
    return (b0 + b2) + (b1 + b3);
}

void FilterPhasePlain(float* out, const float* x0, const float* x1, const float* value,
                      const float* slope, float fraction, size_t taps) {
    float lanes[2][kTapLanes] = {};
    for (size_t k = 0; k < taps; ++k) {
        // The tap's weight lies on a line between table points: value 0.5, slope 0.2 and fraction
        // 0.25 give 0.55.
        const float c = value[k] + fraction * slope[k];
        // Summing straight through would be simpler but would round differently from the vector
        // forms, so tap 9 joins lane 1 just as it does there.
        lanes[0][k % kTapLanes] += c * x0[k];
        if (x1) lanes[1][k % kTapLanes] += c * x1[k];
    }
    out[0] = CombineLanes(lanes[0]);
    // For mono out[1] is left untouched, so out may hold a single float.
    if (x1) out[1] = CombineLanes(lanes[1]);
}

void SpreadPhasePlain(float* sum0, float* sum1, float w0, float w1, const float* value,
                      const float* slope, float fraction, size_t taps) {
    for (size_t k = 0; k < taps; ++k) {
        const float c = value[k] + fraction * slope[k];
        // Each tap has its own sum and receives one addition per call, so no lane order is needed
        // here. Successive calls on the same sums must still come in the same order to give the
        // same floats.
        sum0[k] += c * w0;
        if (sum1) sum1[k] += c * w1;
    }
}

#ifdef __SSE2__
// The four lanes' sums of a and b (lanes 0-3 and 4-7) in CombineLanes' order.
float CombineSse2(__m128 a, __m128 b) {
    // pairs holds b0 to b3 of CombineLanes. Moving its upper half down gives b0 + b2 in lane 0 and
    // b1 + b3 in lane 1, and the last line adds those two.
    const __m128 pairs = _mm_add_ps(a, b);
    const __m128 halves = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
    return _mm_cvtss_f32(_mm_add_ss(halves, _mm_shuffle_ps(halves, halves, 1)));
}

void FilterPhaseSse2(float* out, const float* x0, const float* x1, const float* value,
                     const float* slope, float fraction, size_t taps) {
    const __m128 f = _mm_set1_ps(fraction);
    // The a registers hold lanes 0 to 3 and the b registers lanes 4 to 7; the digit is the
    // channel.
    __m128 a0 = _mm_setzero_ps(), b0 = a0, a1 = a0, b1 = a0;
    for (size_t k = 0; k < taps; k += kTapLanes) {
        const __m128 low =
            _mm_add_ps(_mm_loadu_ps(value + k), _mm_mul_ps(f, _mm_loadu_ps(slope + k)));
        const __m128 high =
            _mm_add_ps(_mm_loadu_ps(value + k + 4), _mm_mul_ps(f, _mm_loadu_ps(slope + k + 4)));
        a0 = _mm_add_ps(a0, _mm_mul_ps(low, _mm_loadu_ps(x0 + k)));
        b0 = _mm_add_ps(b0, _mm_mul_ps(high, _mm_loadu_ps(x0 + k + 4)));
        if (x1) {
            a1 = _mm_add_ps(a1, _mm_mul_ps(low, _mm_loadu_ps(x1 + k)));
            b1 = _mm_add_ps(b1, _mm_mul_ps(high, _mm_loadu_ps(x1 + k + 4)));
        }
    }
    out[0] = CombineSse2(a0, b0);
    if (x1) out[1] = CombineSse2(a1, b1);
}

void SpreadPhaseSse2(float* sum0, float* sum1, float w0, float w1, const float* value,
                     const float* slope, float fraction, size_t taps) {
    const __m128 f = _mm_set1_ps(fraction), a = _mm_set1_ps(w0), b = _mm_set1_ps(w1);
    // Four taps a step is enough, as nothing is summed across taps and the grouping cannot change
    // the result.
    for (size_t k = 0; k < taps; k += 4) {
        const __m128 c =
            _mm_add_ps(_mm_loadu_ps(value + k), _mm_mul_ps(f, _mm_loadu_ps(slope + k)));
        _mm_storeu_ps(sum0 + k, _mm_add_ps(_mm_loadu_ps(sum0 + k), _mm_mul_ps(c, a)));
        if (sum1) _mm_storeu_ps(sum1 + k, _mm_add_ps(_mm_loadu_ps(sum1 + k), _mm_mul_ps(c, b)));
    }
}

VELMORA_HIGH_AVX2 float CombineAvx2(__m256 lanes) {
    // Splits the register into lanes 0-3 and 4-7 and reuses the SSE2 combination, so the order of
    // additions is shared.
    return CombineSse2(_mm256_castps256_ps128(lanes), _mm256_extractf128_ps(lanes, 1));
}

VELMORA_HIGH_AVX2 void FilterPhaseAvx2(float* out, const float* x0, const float* x1,
                                       const float* value, const float* slope, float fraction,
                                       size_t taps) {
    const __m256 f = _mm256_set1_ps(fraction);
    __m256 s0 = _mm256_setzero_ps(), s1 = s0;
    for (size_t k = 0; k < taps; k += kTapLanes) {
        // The product is rounded before the addition, as in the other forms; a fused instruction
        // here would change the last bits of the output.
        const __m256 c =
            _mm256_add_ps(_mm256_loadu_ps(value + k), _mm256_mul_ps(f, _mm256_loadu_ps(slope + k)));
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(c, _mm256_loadu_ps(x0 + k)));
        if (x1) s1 = _mm256_add_ps(s1, _mm256_mul_ps(c, _mm256_loadu_ps(x1 + k)));
    }
    out[0] = CombineAvx2(s0);
    if (x1) out[1] = CombineAvx2(s1);
}

VELMORA_HIGH_AVX2 void SpreadPhaseAvx2(float* sum0, float* sum1, float w0, float w1,
                                       const float* value, const float* slope, float fraction,
                                       size_t taps) {
    const __m256 f = _mm256_set1_ps(fraction), a = _mm256_set1_ps(w0), b = _mm256_set1_ps(w1);
    for (size_t k = 0; k < taps; k += kTapLanes) {
        const __m256 c =
            _mm256_add_ps(_mm256_loadu_ps(value + k), _mm256_mul_ps(f, _mm256_loadu_ps(slope + k)));
        _mm256_storeu_ps(sum0 + k, _mm256_add_ps(_mm256_loadu_ps(sum0 + k), _mm256_mul_ps(c, a)));
        if (sum1) {
            _mm256_storeu_ps(sum1 + k,
                             _mm256_add_ps(_mm256_loadu_ps(sum1 + k), _mm256_mul_ps(c, b)));
        }
    }
}
#endif

#ifdef VELMORA_HIGH_NEON
float CombineNeon(float32x4_t a, float32x4_t b) {
    const float32x4_t pairs = vaddq_f32(a, b);
    // Gives b0 + b2 and b1 + b3 in CombineLanes' terms, left for the final addition.
    const float32x2_t halves = vadd_f32(vget_low_f32(pairs), vget_high_f32(pairs));
    return vget_lane_f32(halves, 0) + vget_lane_f32(halves, 1);
}

void FilterPhaseNeon(float* out, const float* x0, const float* x1, const float* value,
                     const float* slope, float fraction, size_t taps) {
    const float32x4_t f = vdupq_n_f32(fraction);
    float32x4_t a0 = vdupq_n_f32(0.0f), b0 = a0, a1 = a0, b1 = a0;
    for (size_t k = 0; k < taps; k += kTapLanes) {
        const float32x4_t low = vaddq_f32(vld1q_f32(value + k), vmulq_f32(f, vld1q_f32(slope + k)));
        const float32x4_t high =
            vaddq_f32(vld1q_f32(value + k + 4), vmulq_f32(f, vld1q_f32(slope + k + 4)));
        a0 = vaddq_f32(a0, vmulq_f32(low, vld1q_f32(x0 + k)));
        b0 = vaddq_f32(b0, vmulq_f32(high, vld1q_f32(x0 + k + 4)));
        if (x1) {
            a1 = vaddq_f32(a1, vmulq_f32(low, vld1q_f32(x1 + k)));
            b1 = vaddq_f32(b1, vmulq_f32(high, vld1q_f32(x1 + k + 4)));
        }
    }
    out[0] = CombineNeon(a0, b0);
    if (x1) out[1] = CombineNeon(a1, b1);
}

void SpreadPhaseNeon(float* sum0, float* sum1, float w0, float w1, const float* value,
                     const float* slope, float fraction, size_t taps) {
    const float32x4_t f = vdupq_n_f32(fraction), a = vdupq_n_f32(w0), b = vdupq_n_f32(w1);
    for (size_t k = 0; k < taps; k += 4) {
        const float32x4_t c = vaddq_f32(vld1q_f32(value + k), vmulq_f32(f, vld1q_f32(slope + k)));
        vst1q_f32(sum0 + k, vaddq_f32(vld1q_f32(sum0 + k), vmulq_f32(c, a)));
        if (sum1) vst1q_f32(sum1 + k, vaddq_f32(vld1q_f32(sum1 + k), vmulq_f32(c, b)));
    }
}
#endif

}  // namespace

FilterLoops ChosenFilterLoops() {
    // ActivePath reports a path the processor can run, which is what makes handing out the AVX2
    // functions permissible. Both pointers come from one path, and a later SelectPath does not
    // alter a pair already taken.
    switch (ActivePath()) {
#ifdef __SSE2__
        // AVX-512 adds nothing to these loops: its processors take the AVX2 ones.
        case Path::Avx512:
        case Path::Avx2:
            return {FilterPhaseAvx2, SpreadPhaseAvx2};
        case Path::Sse2:
            return {FilterPhaseSse2, SpreadPhaseSse2};
#endif
#ifdef VELMORA_HIGH_NEON
        case Path::Neon:
            return {FilterPhaseNeon, SpreadPhaseNeon};
#endif
        // Covers Plain as well as any path whose loops are not built for this target.
        default:
            return {FilterPhasePlain, SpreadPhasePlain};
    }
}

}  // namespace velmora::kernels
