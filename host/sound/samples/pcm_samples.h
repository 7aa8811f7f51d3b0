// What the host's direct 16- and 24-bit PCM paths (pcm16_samples.h,
// pcm24_samples.h) have in common: libsndfile's clipping conversion of the
// effect's doubles, which both reproduce in SSE2, and the check of a path's
// conversions against the libsndfile this process runs with, in memory: a
// walk of the scale written both ways and compared byte for byte, and codes
// read back both ways and compared bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host::pcm {

#if defined(__SSE2__)
// libsndfile's clipping conversion: the sample scaled to 32 bits, clipped,
// rounded to nearest even (the CPU's conversion, which gives INT32_MIN for
// NaN); its 16- and 24-bit writers keep the upper bits. min/max in this
// operand order pass NaN on.
inline __m128i Scaled32(__m128d x) {
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(2147483648.0));
    const __m128d clipped = _mm_max_pd(_mm_set1_pd(-2147483648.0), _mm_min_pd(_mm_set1_pd(2147483647.0), scaled));
    return _mm_cvtpd_epi32(clipped);  // two int32 in the low half
}

inline int32_t Scaled32(double x) { return _mm_cvtsi128_si32(Scaled32(_mm_set_sd(x))); }
#endif

// One direct path as the check sees it: its samples as libsndfile's integers
// (int16_t for sf_readf_short / sf_writef_short, int32_t for sf_readf_int /
// sf_writef_int), the file's bits per sample (16 or 24: codes from -2^(bits-1)
// to 2^(bits-1) - 1), the values at and next to its full scale that its walks
// write besides those every path's walks write, and the path's own
// conversions.
template <typename Sample>
struct DirectPath {
    int bits;
    std::span<const double> atFullScale;
    void (*decode)(const Sample* in, size_t frames, int channels, double* left, double* right, double peak[2]);
    void (*encode)(const double* left, const double* right, size_t frames, int channels, Sample* out);
};

// The walk of probe values, in order: special values first, so that a
// shorter walk has them too (beyond the scale: full scale and past it,
// infinities, NaN, zeros and subnormals; the path's values at its full
// scale; points between the lowest steps and inside the scale), then every
// `stride`-th step of the scale from one below negative full scale to one
// above positive full scale: the step, the point 2^-32 below it (a scaled
// value half-way below the step, where rounding to even decides the upper
// bits) with that point's neighbours on either side, and the points half a
// step above and a quarter step below. How many values a walk over the whole
// scale gives (even: whole stereo frames):
template <typename Sample>
size_t ProbeValues(const DirectPath<Sample>& path, int stride);

// Whether the path's encode, then libsndfile's integer writer, writes the
// bytes that sf_writef_double writes with clipping on, for the first `values`
// probe values of a walk with `stride` in a WAV of `channels` (1 or 2); a
// chunk at a time.
template <typename Sample>
bool EncodeAgrees(const DirectPath<Sample>& path, int channels, size_t values, int stride);

// Whether libsndfile's integer reader, then the path's decode, reads what
// sf_readf_double reads, for every `stride`-th code from negative full scale
// and the highest code, with the peaks of what it read; a chunk at a time.
template <typename Sample>
bool DecodeAgrees(const DirectPath<Sample>& path, int channels, int stride);

// Whether the environment variable `name` is "0", which keeps the host to
// libsndfile's doubles (for comparing outputs).
bool TurnedOff(const char* name);

}  // namespace host::pcm
