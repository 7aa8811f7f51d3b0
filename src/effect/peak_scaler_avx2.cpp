// AVX2 kernels, compiled with -mavx2 in this file only and used when the CPU
// and the operating system support them.
#include "peak_scaler.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "float_rest.h"

namespace targeton {
namespace {

inline double RaiseOne(double a, double peak) {
    if (a < 0.0) a = a * -1.0;
    return a > peak ? a : peak;
}

// Samples before the first 32-byte boundary, so that no vector access of the
// main loops straddles two cache lines. Any split gives the same results: the
// peak is a maximum, and every sample is scaled on its own.
inline uint32_t LeadIn(const double* samples, uint32_t count) {
    const auto misalignment = reinterpret_cast<uintptr_t>(samples) % 32;
    const uint32_t lead = misalignment % 8 != 0 ? 0 : static_cast<uint32_t>((32 - misalignment) % 32 / 8);
    return lead < count ? lead : count;
}

double RaisePeakAvx2(const double* samples, uint32_t count, double peak) {
    // See the SSE2 kernel: sign cleared, running peak as the second operand.
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const uint32_t lead = LeadIn(samples, count);
    for (uint32_t k = 0; k < lead; ++k) peak = RaiseOne(samples[k], peak);
    __m256d p0 = _mm256_set1_pd(peak), p1 = p0, p2 = p0, p3 = p0;
    uint32_t i = lead;
    for (; i + 16 <= count; i += 16) {
        p0 = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(samples + i), magnitude), p0);
        p1 = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(samples + i + 4), magnitude), p1);
        p2 = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(samples + i + 8), magnitude), p2);
        p3 = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(samples + i + 12), magnitude), p3);
    }
    for (; i + 4 <= count; i += 4) p0 = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(samples + i), magnitude), p0);
    __m256d p = _mm256_max_pd(_mm256_max_pd(p0, p1), _mm256_max_pd(p2, p3));
    __m128d q = _mm_max_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
    q = _mm_max_pd(q, _mm_unpackhi_pd(q, q));
    peak = _mm_cvtsd_f64(q);
    for (; i < count; ++i) peak = RaiseOne(samples[i], peak);
    return peak;
}

void ScaleAvx2(double* samples, uint32_t count, double gain) {
    const __m256d g = _mm256_set1_pd(gain);
    uint32_t i = LeadIn(samples, count);
    for (uint32_t k = 0; k < i; ++k) samples[k] = samples[k] * gain;
    for (; i + 16 <= count; i += 16) {
        const __m256d a = _mm256_loadu_pd(samples + i), b = _mm256_loadu_pd(samples + i + 4);
        const __m256d c = _mm256_loadu_pd(samples + i + 8), d = _mm256_loadu_pd(samples + i + 12);
        _mm256_storeu_pd(samples + i, _mm256_mul_pd(a, g));
        _mm256_storeu_pd(samples + i + 4, _mm256_mul_pd(b, g));
        _mm256_storeu_pd(samples + i + 8, _mm256_mul_pd(c, g));
        _mm256_storeu_pd(samples + i + 12, _mm256_mul_pd(d, g));
    }
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(samples + i, _mm256_mul_pd(_mm256_loadu_pd(samples + i), g));
    for (; i < count; ++i) samples[i] = samples[i] * gain;
}

// Four samples a conversion; the float side moves eight at a time.
void WidenAvx2(const float* from, double* to, uint32_t count) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 a = _mm256_loadu_ps(from + i), b = _mm256_loadu_ps(from + i + 8);
        _mm256_storeu_pd(to + i, _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
        _mm256_storeu_pd(to + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
        _mm256_storeu_pd(to + i + 8, _mm256_cvtps_pd(_mm256_castps256_ps128(b)));
        _mm256_storeu_pd(to + i + 12, _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1)));
    }
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(to + i, _mm256_cvtps_pd(_mm_loadu_ps(from + i)));
    for (; i < count; ++i) to[i] = static_cast<double>(from[i]);
}

void NarrowAvx2(const double* from, float* to, uint32_t count) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128 a = _mm256_cvtpd_ps(_mm256_loadu_pd(from + i)), b = _mm256_cvtpd_ps(_mm256_loadu_pd(from + i + 4));
        const __m128 c = _mm256_cvtpd_ps(_mm256_loadu_pd(from + i + 8));
        const __m128 d = _mm256_cvtpd_ps(_mm256_loadu_pd(from + i + 12));
        _mm256_storeu_ps(to + i, _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1));
        _mm256_storeu_ps(to + i + 8, _mm256_insertf128_ps(_mm256_castps128_ps256(c), d, 1));
    }
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(to + i, _mm256_cvtpd_ps(_mm256_loadu_pd(from + i)));
    for (; i < count; ++i) to[i] = static_cast<float>(from[i]);
}

// The largest of eight lanes that hold no NaN (in any order, then).
inline float LargestLane(__m256 p) {
    __m128 q = _mm_max_ps(_mm256_castps256_ps128(p), _mm256_extractf128_ps(p, 1));
    q = _mm_max_ps(q, _mm_movehl_ps(q, q));
    q = _mm_max_ps(q, _mm_shuffle_ps(q, q, 1));
    return _mm_cvtss_f32(q);
}

// See the SSE2 kernel: from +0, the largest magnitude as the second operand.
float FloatMagnitudeAvx2(const float* samples, uint32_t count) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 p0 = _mm256_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        p0 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(samples + i), magnitude), p0);
        p1 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(samples + i + 8), magnitude), p1);
        p2 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(samples + i + 16), magnitude), p2);
        p3 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(samples + i + 24), magnitude), p3);
    }
    for (; i + 8 <= count; i += 8) p0 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(samples + i), magnitude), p0);
    return LargestFloatMagnitude(samples + i, count - i,
                                 LargestLane(_mm256_max_ps(_mm256_max_ps(p0, p1), _mm256_max_ps(p2, p3))));
}

// Widen, multiply, narrow: the instructions of the separate kernels, so the
// same bits, without the doubles going through memory. Four floats a step,
// loaded by the conversion and stored as they come out of it: no lane moves.
inline void ScaleFour(const float* from, float* to, __m256d g) {
    _mm_storeu_ps(to, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(from)), g)));
}

void ScaleFloatsAvx2(const float* from, float* to, uint32_t count, double gain) {
    const __m256d g = _mm256_set1_pd(gain);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        ScaleFour(from + i, to + i, g);
        ScaleFour(from + i + 4, to + i + 4, g);
        ScaleFour(from + i + 8, to + i + 8, g);
        ScaleFour(from + i + 12, to + i + 12, g);
    }
    for (; i + 4 <= count; i += 4) ScaleFour(from + i, to + i, g);
    for (; i < count; ++i) to[i] = static_cast<float>(static_cast<double>(from[i]) * gain);
}

// Both passes in one: eight floats loaded for the magnitude, and again as
// two fours by the conversions (a load is cheaper than the lane moves that
// would split the eight).
float ScaleFloatsAndMeasureAvx2(const float* from, float* to, uint32_t count, double gain) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256d g = _mm256_set1_pd(gain);
    __m256 p0 = _mm256_setzero_ps(), p1 = p0;
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        p0 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(from + i), magnitude), p0);
        p1 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(from + i + 8), magnitude), p1);
        ScaleFour(from + i, to + i, g);
        ScaleFour(from + i + 4, to + i + 4, g);
        ScaleFour(from + i + 8, to + i + 8, g);
        ScaleFour(from + i + 12, to + i + 12, g);
    }
    for (; i + 8 <= count; i += 8) {
        p0 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(from + i), magnitude), p0);
        ScaleFour(from + i, to + i, g);
        ScaleFour(from + i + 4, to + i + 4, g);
    }
    return ScaleFloatsAndMeasureRest(from + i, to + i, count - i, gain, LargestLane(_mm256_max_ps(p0, p1)));
}

const ChannelKernels kAvx2Kernels{"avx2",     RaisePeakAvx2,      ScaleAvx2,       WidenAvx2,
                                  NarrowAvx2, FloatMagnitudeAvx2, ScaleFloatsAvx2, ScaleFloatsAndMeasureAvx2};

bool CpuHasAvx2() {
    __builtin_cpu_init();  // may run before libgcc's own constructor
    return __builtin_cpu_supports("avx2");
}

}  // namespace

const ChannelKernels* Avx2Kernels() {
    static const bool usable = CpuHasAvx2();
    return usable ? &kAvx2Kernels : nullptr;
}

}  // namespace targeton

#else

namespace targeton {
const ChannelKernels* Avx2Kernels() { return nullptr; }
}  // namespace targeton

#endif
