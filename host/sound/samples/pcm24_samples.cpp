#include "sound/samples/pcm24_samples.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/samples/pcm_samples.h"

namespace host::pcm24 {
namespace {

// A 24-bit code in the upper bytes of an int32 is code * 256: times 2^-31 it
// is code / 2^23 exactly, as libsndfile scales it.
constexpr double kReadScale = 0x1p-31;
constexpr int kFull = 8388608;  // 2^23

#if defined(__SSE2__)
using pcm::Scaled32;  // its writer keeps the upper 24 bits
#endif

// The values at full scale that the check writes besides every path's: just
// past it, the largest step either side and the points half-way from it to
// full scale.
const double kAtFullScale[] = {
    std::nextafter(1.0, 2.0), std::nextafter(-1.0, -2.0), 8388607.0 / kFull,
    -8388607.0 / kFull,       8388607.5 / kFull,          -8388607.5 / kFull,
};

const pcm::DirectPath<int32_t> kPath{24, kAtFullScale, Decode, Encode};

bool Agrees(int encodeStride, int decodeStride) {
#if defined(__SSE2__)
    if (std::endian::native != std::endian::little) return false;
    // In mono, which differs only in how the samples are packed, a shorter walk.
    return pcm::EncodeAgrees(kPath, 2, pcm::ProbeValues(kPath, encodeStride), encodeStride) &&
           pcm::EncodeAgrees(kPath, 1, pcm::ProbeValues(kPath, encodeStride * 4), encodeStride * 4) &&
           pcm::DecodeAgrees(kPath, 2, decodeStride) && pcm::DecodeAgrees(kPath, 1, decodeStride * 4);
#else
    (void)encodeStride;
    (void)decodeStride;
    return false;
#endif
}

}  // namespace

// Each process checks a walk over the whole scale with a stride and the
// specials (a millisecond or so) before it uses them.
bool Available() {
    static const bool available = !pcm::TurnedOff("TARGETON_PCM24") && Agrees(64007, 32749);
    return available;
}

bool AgreesEverywhere(int encodeStride) { return Agrees(encodeStride, 1); }

bool Is24BitPcm(int format) {
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_24) return false;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_W64:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_AU:
            return true;
        default:
            return false;
    }
}

#if defined(__SSE2__)

void Decode(const int32_t* in, size_t frames, int channels, double* left, double* right, double peak[2]) {
    const size_t samples = frames * static_cast<size_t>(channels);
    const __m128d scale = _mm_set1_pd(kReadScale);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d m0 = _mm_setzero_pd(), m1 = _mm_setzero_pd();
    size_t i = 0;  // sample index
    for (; i + 4 <= samples; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128d a = _mm_mul_pd(_mm_cvtepi32_pd(v), scale);                     // samples 0, 1
        const __m128d b = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), scale);  // samples 2, 3
        m0 = _mm_max_pd(m0, _mm_and_pd(a, magnitude));
        m1 = _mm_max_pd(m1, _mm_and_pd(b, magnitude));
        if (channels == 2) {
            _mm_storeu_pd(left + i / 2, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(right + i / 2, _mm_unpackhi_pd(a, b));
        } else {
            _mm_storeu_pd(left + i, a);
            _mm_storeu_pd(left + i + 2, b);
        }
    }
    double most[2];
    _mm_storeu_pd(most, _mm_max_pd(m0, m1));  // lanes: even and odd samples
    if (channels == 1) most[0] = std::max(most[0], most[1]);
    for (; i < samples; ++i) {
        const double v = in[i] * kReadScale;
        if (channels == 2 && i % 2 == 1) {
            most[1] = std::max(most[1], std::fabs(v));
            right[i / 2] = v;
        } else {
            most[0] = std::max(most[0], std::fabs(v));
            left[i / static_cast<size_t>(channels)] = v;
        }
    }
    peak[0] = most[0];
    peak[1] = channels == 2 ? most[1] : 0;
}

void Encode(const double* left, const double* right, size_t frames, int channels, int32_t* out) {
    size_t f = 0;
    if (channels == 2) {
        for (; f + 2 <= frames; f += 2) {
            const __m128d l = _mm_loadu_pd(left + f), r = _mm_loadu_pd(right + f);
            const __m128i joined = _mm_unpacklo_epi64(Scaled32(_mm_unpacklo_pd(l, r)), Scaled32(_mm_unpackhi_pd(l, r)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), joined);
        }
        for (; f < frames; ++f) {
            out[2 * f] = Scaled32(left[f]);
            out[2 * f + 1] = Scaled32(right[f]);
        }
        return;
    }
    for (; f + 4 <= frames; f += 4) {
        const __m128i a = _mm_unpacklo_epi64(Scaled32(_mm_loadu_pd(left + f)), Scaled32(_mm_loadu_pd(left + f + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f), a);
    }
    for (; f < frames; ++f) out[f] = Scaled32(left[f]);
}

#else

void Decode(const int32_t*, size_t, int, double*, double*, double peak[2]) { peak[0] = peak[1] = 0; }
void Encode(const double*, const double*, size_t, int, int32_t*) {}

#endif

}  // namespace host::pcm24
