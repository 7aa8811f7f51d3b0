// SSE2 kernels: the x86 baseline (x86_64 always, i686 built with -msse2).
#include "peak_scaler.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "float_rest.h"

namespace targeton {
namespace {

// The scalar step of the definition, for the tail of a block.
inline double RaiseOne(double a, double peak) {
    if (a < 0.0) a = a * -1.0;
    return a > peak ? a : peak;
}

double RaisePeakSse2(const double* samples, uint32_t count, double peak) {
    // |x| by clearing the sign bit equals "negate when below zero" for every
    // value that can win the comparison; NaN stays NaN and never wins.
    // maxpd(a, p) returns p unless a > p, so the running peak must be the
    // second operand for NaN to be ignored.
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d p0 = _mm_set1_pd(peak), p1 = p0, p2 = p0, p3 = p0;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        p0 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(samples + i), magnitude), p0);
        p1 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(samples + i + 2), magnitude), p1);
        p2 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(samples + i + 4), magnitude), p2);
        p3 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(samples + i + 6), magnitude), p3);
    }
    for (; i + 2 <= count; i += 2) p0 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(samples + i), magnitude), p0);
    // The lanes hold no NaN, so the order of the reduction does not matter.
    __m128d p = _mm_max_pd(_mm_max_pd(p0, p1), _mm_max_pd(p2, p3));
    p = _mm_max_pd(p, _mm_unpackhi_pd(p, p));
    peak = _mm_cvtsd_f64(p);
    for (; i < count; ++i) peak = RaiseOne(samples[i], peak);
    return peak;
}

void ScaleSse2(double* samples, uint32_t count, double gain) {
    const __m128d g = _mm_set1_pd(gain);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_pd(samples + i, _mm_mul_pd(_mm_loadu_pd(samples + i), g));
        _mm_storeu_pd(samples + i + 2, _mm_mul_pd(_mm_loadu_pd(samples + i + 2), g));
    }
    for (; i < count; ++i) samples[i] = samples[i] * gain;
}

// cvtps2pd and cvtpd2ps convert as the scalar instructions do (rounding to
// nearest under the default MXCSR, NaN quieted with its payload kept), so each
// lane gives the bits of static_cast.
void WidenSse2(const float* from, double* to, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_loadu_ps(from + i), b = _mm_loadu_ps(from + i + 4);
        _mm_storeu_pd(to + i, _mm_cvtps_pd(a));
        _mm_storeu_pd(to + i + 2, _mm_cvtps_pd(_mm_movehl_ps(a, a)));
        _mm_storeu_pd(to + i + 4, _mm_cvtps_pd(b));
        _mm_storeu_pd(to + i + 6, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
    }
    for (; i < count; ++i) to[i] = static_cast<double>(from[i]);
}

void NarrowSse2(const double* from, float* to, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_cvtpd_ps(_mm_loadu_pd(from + i)), b = _mm_cvtpd_ps(_mm_loadu_pd(from + i + 2));
        const __m128 c = _mm_cvtpd_ps(_mm_loadu_pd(from + i + 4)), d = _mm_cvtpd_ps(_mm_loadu_pd(from + i + 6));
        _mm_storeu_ps(to + i, _mm_movelh_ps(a, b));
        _mm_storeu_ps(to + i + 4, _mm_movelh_ps(c, d));
    }
    for (; i < count; ++i) to[i] = static_cast<float>(from[i]);
}

// The largest of four lanes that hold no NaN (in any order, then).
inline float LargestLane(__m128 p) {
    p = _mm_max_ps(p, _mm_movehl_ps(p, p));
    p = _mm_max_ps(p, _mm_shuffle_ps(p, p, 1));
    return _mm_cvtss_f32(p);
}

// As RaisePeakSse2 on floats, from +0: the largest magnitude stays the second
// operand, so NaN never wins.
float FloatMagnitudeSse2(const float* samples, uint32_t count) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 p0 = _mm_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        p0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), p0);
        p1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), p1);
        p2 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 8), magnitude), p2);
        p3 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 12), magnitude), p3);
    }
    for (; i + 4 <= count; i += 4) p0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), p0);
    return LargestFloatMagnitude(samples + i, count - i,
                                 LargestLane(_mm_max_ps(_mm_max_ps(p0, p1), _mm_max_ps(p2, p3))));
}

// Widen, multiply, narrow: the three instructions of the separate kernels, so
// the same bits, without the doubles going through memory.
inline __m128 ScaleFour(__m128 x, __m128d g) {
    const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), g));
    const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), g));
    return _mm_movelh_ps(low, high);
}

void ScaleFloatsSse2(const float* from, float* to, uint32_t count, double gain) {
    const __m128d g = _mm_set1_pd(gain);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_loadu_ps(from + i), b = _mm_loadu_ps(from + i + 4);
        _mm_storeu_ps(to + i, ScaleFour(a, g));
        _mm_storeu_ps(to + i + 4, ScaleFour(b, g));
    }
    for (; i < count; ++i) to[i] = static_cast<float>(static_cast<double>(from[i]) * gain);
}

// Both passes in one: each load measured and scaled.
float ScaleFloatsAndMeasureSse2(const float* from, float* to, uint32_t count, double gain) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128d g = _mm_set1_pd(gain);
    __m128 p0 = _mm_setzero_ps(), p1 = p0;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_loadu_ps(from + i), b = _mm_loadu_ps(from + i + 4);
        p0 = _mm_max_ps(_mm_and_ps(a, magnitude), p0);
        p1 = _mm_max_ps(_mm_and_ps(b, magnitude), p1);
        _mm_storeu_ps(to + i, ScaleFour(a, g));
        _mm_storeu_ps(to + i + 4, ScaleFour(b, g));
    }
    return ScaleFloatsAndMeasureRest(from + i, to + i, count - i, gain, LargestLane(_mm_max_ps(p0, p1)));
}

const ChannelKernels kSse2Kernels{"sse2",     RaisePeakSse2,      ScaleSse2,       WidenSse2,
                                  NarrowSse2, FloatMagnitudeSse2, ScaleFloatsSse2, ScaleFloatsAndMeasureSse2};

}  // namespace

const ChannelKernels* Sse2Kernels() { return &kSse2Kernels; }

}  // namespace targeton

#else

namespace targeton {
const ChannelKernels* Sse2Kernels() { return nullptr; }
}  // namespace targeton

#endif
