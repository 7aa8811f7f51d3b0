/*
 * Converts between interleaved 16-bit samples and the effect's double channels, taking peaks while
 * decoding. The SSE2 conversions are used on trial: Available runs a sampled comparison once per
 * process and remembers the answer, while AgreesEverywhere repeats it over every value. Decode and
 * Encode handle one or two channels in vectors with a scalar tail, and DecodeChannel and
 * EncodeChannel take one channel of any layout at a time. Without SSE2 the conversions are empty
 * and both checks answer false.
 */
#include "sound/samples/pcm16_samples.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/samples/pcm_samples.h"

namespace host::pcm16 {
namespace {

// A power of two, so the product is exact: -32768 becomes -1.0 and 16384 becomes 0.5.
constexpr double kReadScale = 1.0 / 32768.0;

#if defined(__SSE2__)
using pcm::Scaled32;

// libsndfile's clipping conversion, its upper 16 bits.
inline int16_t EncodeOne(double x) { return static_cast<int16_t>(Scaled32(x) >> 16); }
#endif

// The values at full scale that the check writes besides every path's:
// the largest step either side.
const double kAtFullScale[] = {32767.0 / 32768.0, -32767.0 / 32768.0};

// Ties this file's own Decode and Encode to the shared checks, with the sample width and the extra
// probe values.
const pcm::DirectPath<int16_t> kPath{16, kAtFullScale, Decode, Encode};

// Every step of the scale and every 16-bit value when `thorough` (about 7 ms);
// else a walk over the whole scale with a stride and the specials (well under
// a millisecond), which is what each process checks before it uses them.
bool Agrees(bool thorough) {
#if defined(__SSE2__)
    // The check fails outright on a big-endian machine, before any conversion is tried.
    if (std::endian::native != std::endian::little) return false;
    const int stride = thorough ? 1 : 251;
    const int decodeStride = thorough ? 1 : 127;
    // In mono, which differs only in how the samples are packed, a longer
    // stride over the same whole scale (every step when thorough).
    const int monoStride = thorough ? 1 : stride * 4;
    // Both directions must agree in stereo and in mono; the first disagreement ends the check.
    return pcm::EncodeAgrees(kPath, 2, pcm::ProbeValues(kPath, stride), stride) &&
           pcm::EncodeAgrees(kPath, 1, pcm::ProbeValues(kPath, monoStride), monoStride) &&
           pcm::DecodeAgrees(kPath, 2, decodeStride) && pcm::DecodeAgrees(kPath, 1, decodeStride);
#else
    (void)thorough;
    return false;
#endif
}

}  // namespace

bool Available() {
    // A function-local static: the setting and the check are evaluated on the first call, and
    // concurrent first callers wait for that one result.
    static const bool available = !pcm::TurnedOff("TARGETON_PCM16") && Agrees(false);
    return available;
}

bool AgreesEverywhere() { return Agrees(true); }

bool Is16Bit(int format) { return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16; }

// FLAC is left out although its samples may be 16-bit, as it does not store them as plain PCM.
bool Writes16BitAsPcm(int format) { return Is16Bit(format) && (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC; }

#if defined(__SSE2__)

void Decode(const int16_t* in, size_t frames, int channels, double* left, double* right, double peak[2]) {
    const size_t samples = frames * static_cast<size_t>(channels);
    const __m128d scale = _mm_set1_pd(kReadScale);
    // Starting from the opposite extremes lets any sample replace them. When fewer than 8 samples
    // arrive the loop never runs, and the seeds -32768 and 32767 both turn negative below, so they
    // lose against the initial magnitude of 0.
    __m128i highest = _mm_set1_epi16(std::numeric_limits<int16_t>::min());
    __m128i lowest = _mm_set1_epi16(std::numeric_limits<int16_t>::max());
    size_t i = 0;  // sample index
    for (; i + 8 <= samples; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Highest and lowest are kept instead of magnitudes because 32768, the magnitude of
        // -32768, does not fit in 16 bits.
        highest = _mm_max_epi16(highest, v);
        lowest = _mm_min_epi16(lowest, v);
        // Pairing each sample with itself puts it in the upper half of a 32-bit lane, and the
        // arithmetic shift brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE, then -2.
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);   // samples 0..3 as int32
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);  // samples 4..7
        if (channels == 2) {
            const size_t f = i / 2;
            // L0 R0 L1 R1 -> L0 L1 R0 R1
            const __m128i a = _mm_shuffle_epi32(low, _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i b = _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_pd(left + f, _mm_mul_pd(_mm_cvtepi32_pd(a), scale));
            // The conversion to double reads only the two low integers, so the right channel's
            // pair is shifted down by 8 bytes first.
            _mm_storeu_pd(right + f, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(a, 8)), scale));
            _mm_storeu_pd(left + f + 2, _mm_mul_pd(_mm_cvtepi32_pd(b), scale));
            _mm_storeu_pd(right + f + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(b, 8)), scale));
        } else {
            _mm_storeu_pd(left + i, _mm_mul_pd(_mm_cvtepi32_pd(low), scale));
            _mm_storeu_pd(left + i + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(low, 8)), scale));
            _mm_storeu_pd(left + i + 4, _mm_mul_pd(_mm_cvtepi32_pd(high), scale));
            _mm_storeu_pd(left + i + 6, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(high, 8)), scale));
        }
    }
    alignas(16) int16_t top[8], bottom[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(top), highest);
    _mm_store_si128(reinterpret_cast<__m128i*>(bottom), lowest);
    int magnitude[2] = {0, 0};
    for (int lane = 0; lane < 8; ++lane) {
        // Eight samples are four whole stereo frames, so even lanes always held left and odd lanes
        // right; in mono all lanes count for one channel.
        int& m = magnitude[channels == 2 ? lane % 2 : 0];
        m = std::max({m, static_cast<int>(top[lane]), -static_cast<int>(bottom[lane])});
    }
    // The vector loop stops at a multiple of 8, so an odd index still means the right channel. The
    // magnitude is taken as an int, where 32768 fits.
    for (; i < samples; ++i) {
        const int v = in[i];
        if (channels == 2 && i % 2 == 1) {
            magnitude[1] = std::max(magnitude[1], std::abs(v));
            right[i / 2] = v * kReadScale;
        } else {
            magnitude[0] = std::max(magnitude[0], std::abs(v));
            left[i / static_cast<size_t>(channels)] = v * kReadScale;
        }
    }
    // Scaled once at the end, so a block holding -32768 peaks at exactly 1.0.
    peak[0] = magnitude[0] * kReadScale;
    peak[1] = channels == 2 ? magnitude[1] * kReadScale : 0;
}

void Encode(const double* left, const double* right, size_t frames, int channels, int16_t* out) {
    size_t f = 0;
    if (channels == 2) {
        for (; f + 4 <= frames; f += 4) {
            const __m128d l0 = _mm_loadu_pd(left + f), r0 = _mm_loadu_pd(right + f);
            const __m128d l1 = _mm_loadu_pd(left + f + 2), r1 = _mm_loadu_pd(right + f + 2);
            // Each conversion leaves its two results in the low half, so joining two halves gives
            // L0 R0 L1 R1, already in file order.
            const __m128i a = _mm_unpacklo_epi64(Scaled32(_mm_unpacklo_pd(l0, r0)), Scaled32(_mm_unpackhi_pd(l0, r0)));
            const __m128i b = _mm_unpacklo_epi64(Scaled32(_mm_unpacklo_pd(l1, r1)), Scaled32(_mm_unpackhi_pd(l1, r1)));
            // After the shift every value fits in 16 bits, so the saturating pack only narrows and
            // never clips. The shift is arithmetic: 0x00018000 gives 1 and -1 stays -1.
            const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), packed);
        }
        for (; f < frames; ++f) {
            out[2 * f] = EncodeOne(left[f]);
            out[2 * f + 1] = EncodeOne(right[f]);
        }
        return;
    }
    for (; f + 4 <= frames; f += 4) {
        const __m128i a = _mm_unpacklo_epi64(Scaled32(_mm_loadu_pd(left + f)), Scaled32(_mm_loadu_pd(left + f + 2)));
        const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_setzero_si128());
        // Stores only the low 8 bytes, the four samples; a full store would run past the end of
        // the buffer on the last group.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f), packed);
    }
    for (; f < frames; ++f) out[f] = EncodeOne(left[f]);
}

double DecodeChannel(const int16_t* in, size_t frames, int channels, int c, double* out) {
    const auto n = static_cast<size_t>(channels);
    // Starts at the channel's own slot and steps by whole frames: channel 1 of 6 reads samples 1,
    // 7, 13 and so on.
    const int16_t* from = in + c;
    int magnitude = 0;
    for (size_t f = 0; f < frames; ++f, from += n) {
        const int v = *from;
        magnitude = std::max(magnitude, std::abs(v));
        out[f] = v * kReadScale;
    }
    return magnitude * kReadScale;
}

void EncodeChannel(const double* in, size_t frames, int channels, int c, int16_t* out) {
    const auto n = static_cast<size_t>(channels);
    int16_t* to = out + c;
    // Writes only this channel's slots, so a frame is complete once every channel has had its
    // call.
    for (size_t f = 0; f < frames; ++f, to += n) *to = EncodeOne(in[f]);
}

#else

// These let callers link without SSE2. They convert nothing, so Available has to be asked before
// any of them is used.
void Decode(const int16_t*, size_t, int, double*, double*, double peak[2]) { peak[0] = peak[1] = 0; }
void Encode(const double*, const double*, size_t, int, int16_t*) {}
double DecodeChannel(const int16_t*, size_t, int, int, double*) { return 0; }
void EncodeChannel(const double*, size_t, int, int, int16_t*) {}

#endif

}  // namespace host::pcm16
