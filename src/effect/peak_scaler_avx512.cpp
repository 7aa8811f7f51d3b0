// AVX-512 kernels for the float pass of the plug-in adapters: sixteen floats
// a conversion, where AVX2 converts four. Compiled with -mavx512f in this file
// only, for the Linux build (the one the adapters are built for), and used
// when the CPU and the operating system support it; the kernels on doubles
// are the AVX2 ones.
#include "peak_scaler.h"

#if defined(__AVX512F__)
// GCC 12's conversion intrinsics pass an undefined vector as the masked-off
// source, which its own flow analysis then reports as (maybe) uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "float_rest.h"

namespace targeton {
namespace {

// The lanes hold no NaN, so the order of the reduction does not matter.
inline float LargestLane(__m512 p) {
    const __m256 q =
        _mm256_max_ps(_mm512_castps512_ps256(p), _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(p), 1)));
    __m128 r = _mm_max_ps(_mm256_castps256_ps128(q), _mm256_extractf128_ps(q, 1));
    r = _mm_max_ps(r, _mm_movehl_ps(r, r));
    r = _mm_max_ps(r, _mm_shuffle_ps(r, r, 1));
    return _mm_cvtss_f32(r);
}

// As the SSE2 kernel, from +0: the largest magnitude as the second operand of
// the maximum, so NaN never wins.
float FloatMagnitudeAvx512(const float* samples, uint32_t count) {
    __m512 p0 = _mm512_setzero_ps(), p1 = p0;
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        p0 = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(samples + i)), p0);
        p1 = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(samples + i + 16)), p1);
    }
    for (; i + 16 <= count; i += 16) p0 = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(samples + i)), p0);
    return LargestFloatMagnitude(samples + i, count - i, LargestLane(_mm512_max_ps(p0, p1)));
}

// Widen, multiply, narrow: the operations of the separate kernels, so the
// same bits; eight floats a step, loaded by the conversion and stored as they
// come out of it.
inline void ScaleEight(const float* from, float* to, __m512d g) {
    _mm256_storeu_ps(to, _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(from)), g)));
}

void ScaleFloatsAvx512(const float* from, float* to, uint32_t count, double gain) {
    const __m512d g = _mm512_set1_pd(gain);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        ScaleEight(from + i, to + i, g);
        ScaleEight(from + i + 8, to + i + 8, g);
        ScaleEight(from + i + 16, to + i + 16, g);
        ScaleEight(from + i + 24, to + i + 24, g);
    }
    for (; i + 8 <= count; i += 8) ScaleEight(from + i, to + i, g);
    for (; i < count; ++i) to[i] = static_cast<float>(static_cast<double>(from[i]) * gain);
}

// Both passes in one: sixteen floats loaded for the magnitude, and again as
// two eights by the conversions.
float ScaleFloatsAndMeasureAvx512(const float* from, float* to, uint32_t count, double gain) {
    const __m512d g = _mm512_set1_pd(gain);
    __m512 p0 = _mm512_setzero_ps(), p1 = p0;
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        p0 = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(from + i)), p0);
        p1 = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(from + i + 16)), p1);
        ScaleEight(from + i, to + i, g);
        ScaleEight(from + i + 8, to + i + 8, g);
        ScaleEight(from + i + 16, to + i + 16, g);
        ScaleEight(from + i + 24, to + i + 24, g);
    }
    for (; i + 16 <= count; i += 16) {
        p0 = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(from + i)), p0);
        ScaleEight(from + i, to + i, g);
        ScaleEight(from + i + 8, to + i + 8, g);
    }
    return ScaleFloatsAndMeasureRest(from + i, to + i, count - i, gain, LargestLane(_mm512_max_ps(p0, p1)));
}

bool CpuHasAvx512() {
    __builtin_cpu_init();  // may run before libgcc's own constructor
    return __builtin_cpu_supports("avx512f");
}

const ChannelKernels* MakeAvx512Kernels() {
    const ChannelKernels* avx2 = Avx2Kernels();
    if (avx2 == nullptr || !CpuHasAvx512()) return nullptr;
    static ChannelKernels kernels = *avx2;
    kernels.name = "avx512";
    kernels.FloatMagnitude = FloatMagnitudeAvx512;
    kernels.ScaleFloats = ScaleFloatsAvx512;
    kernels.ScaleFloatsAndMeasure = ScaleFloatsAndMeasureAvx512;
    return &kernels;
}

}  // namespace

const ChannelKernels* Avx512Kernels() {
    static const ChannelKernels* kernels = MakeAvx512Kernels();
    return kernels;
}

}  // namespace targeton

#else

namespace targeton {
const ChannelKernels* Avx512Kernels() { return nullptr; }
}  // namespace targeton

#endif
