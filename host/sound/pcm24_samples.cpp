#include "sound/pcm24_samples.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/memory_sound_file.h"

namespace host::pcm24 {
namespace {

// A 24-bit code in the upper bytes of an int32 is code * 256: times 2^-31 it
// is code / 2^23 exactly, as libsndfile scales it.
constexpr double kReadScale = 0x1p-31;
constexpr int kFull = 8388608;  // 2^23

#if defined(__SSE2__)
// libsndfile's clipping conversion: the sample scaled to 32 bits, clipped,
// rounded to nearest even (the CPU's conversion, which gives INT32_MIN for
// NaN); its writer keeps the upper 24 bits. min/max in this operand order
// pass NaN on.
inline __m128i Scaled32(__m128d x) {
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(2147483648.0));
    const __m128d clipped = _mm_max_pd(_mm_set1_pd(-2147483648.0), _mm_min_pd(_mm_set1_pd(2147483647.0), scaled));
    return _mm_cvtpd_epi32(clipped);  // two int32 in the low half
}

inline int32_t EncodeOne(double x) { return _mm_cvtsi128_si32(Scaled32(_mm_set_sd(x))); }
#endif

// The values the check writes: every step of the 24-bit scale, the point
// 2^-32 below it (a scaled value half-way below the step, where rounding to
// even decides the upper 24 bits) with its neighbours on either side, and
// points between steps; then what lies beyond: full scale and past it,
// infinities, NaN, zeros and subnormals.
constexpr int kLowestStep = -kFull - 1, kHighestStep = kFull + 1;
constexpr double kTieBelow = -0x1p-32;
constexpr double kOffsets[] = {0, kTieBelow, 0x1p-24, -0x1p-25};
constexpr size_t kPerStep = std::size(kOffsets) + 2;  // and the tie's two neighbours
const double kSpecials[] = {std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(),
                            0.0,
                            -0.0,
                            5e-324,
                            -5e-324,
                            1e300,
                            -1e300,
                            2.0,
                            -2.0,
                            1.0,
                            -1.0,
                            std::nextafter(1.0, 2.0),
                            std::nextafter(-1.0, -2.0),
                            8388607.0 / kFull,
                            -8388607.0 / kFull,
                            8388607.5 / kFull,
                            -8388607.5 / kFull,
                            0.9 / kFull,
                            1.5 / kFull,
                            0.5,
                            -0.5,
                            0.25,
                            -0.25};

// The probe values in order, the specials first, so that a shorter walk has
// them too; every `stride`-th step of the scale from the lowest.
class ProbeWalk {
public:
    explicit ProbeWalk(int stride) : stride(stride) {}
    double Next() {
        if (special < std::size(kSpecials)) return kSpecials[special++];
        const double at = step / static_cast<double>(kFull);
        const size_t k = offset++;
        if (offset == kPerStep) {
            offset = 0;
            step += stride;
        }
        if (k < std::size(kOffsets)) return at + kOffsets[k];
        return std::nextafter(at + kTieBelow, k == std::size(kOffsets) ? 2.0 : -2.0);
    }
    // How many values a walk over the whole scale gives (even: whole stereo frames).
    static size_t Values(int stride) {
        const size_t steps = static_cast<size_t>((kHighestStep - kLowestStep) / stride + 1);
        const size_t values = steps * kPerStep + std::size(kSpecials);
        return values - values % 2;
    }

private:
    int stride;
    size_t special = 0;
    int step = kLowestStep;
    size_t offset = 0;
};

constexpr size_t kChunkFrames = 4096;

// Whether Encode, then sf_writef_int, writes what sf_writef_double writes
// with clipping on, for the first `values` probe values of a walk with
// `stride`, compared a chunk at a time as the files' bytes.
bool EncodeAgrees(int channels, size_t values, int stride) {
    const size_t frames = values / static_cast<size_t>(channels);
    MemorySoundFile theirs, ours;
    theirs.bytes.reserve(values * 3 + 4096);
    ours.bytes.reserve(values * 3 + 4096);
    SF_INFO info{0, 44100, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0, 0};
    SF_INFO ourInfo = info;
    SNDFILE* viaDoubles = theirs.Open(SFM_WRITE, info);
    SNDFILE* viaInts = ours.Open(SFM_WRITE, ourInfo);
    bool wrote = viaDoubles && viaInts;
    if (viaDoubles) sf_command(viaDoubles, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (viaInts) sf_command(viaInts, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<double> interleaved(kChunkFrames * 2), left(kChunkFrames), right(kChunkFrames);
    std::vector<int32_t> encoded(kChunkFrames * 2);
    ProbeWalk walk(stride);
    for (size_t f = 0; f < frames && wrote; f += kChunkFrames) {
        const size_t n = std::min(kChunkFrames, frames - f);
        for (size_t i = 0; i < n; ++i) {
            left[i] = interleaved[i * static_cast<size_t>(channels)] = walk.Next();
            if (channels == 2) right[i] = interleaved[2 * i + 1] = walk.Next();
        }
        Encode(left.data(), right.data(), n, channels, encoded.data());
        const auto count = static_cast<sf_count_t>(n);
        wrote = sf_writef_double(viaDoubles, interleaved.data(), count) == count &&
                sf_writef_int(viaInts, encoded.data(), count) == count;
    }
    if (viaDoubles) sf_close(viaDoubles);
    if (viaInts) sf_close(viaInts);
    return wrote && theirs.bytes == ours.bytes;
}

// Whether sf_readf_int then Decode reads what sf_readf_double reads, for
// every `stride`-th 24-bit code and both ends of the scale, with the peaks of
// what it read; a chunk at a time.
bool DecodeAgrees(int channels, int stride) {
    std::vector<unsigned char> every;
    size_t codes = 0;
    const auto add = [&](int v) {
        const auto u = static_cast<uint32_t>(v);
        every.insert(every.end(), {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                   static_cast<unsigned char>(u >> 16)});
        ++codes;
    };
    for (int v = -kFull; v < kFull; v += stride) add(v);
    add(kFull - 1);
    if (codes % 2 != 0) add(-kFull);  // whole stereo frames
    MemorySoundFile file;
    file.bytes.reserve(every.size() + 4096);
    SF_INFO info{0, 44100, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0, 0};
    SNDFILE* raw = file.Open(SFM_WRITE, info);
    if (!raw) return false;
    const auto allBytes = static_cast<sf_count_t>(every.size());
    const bool written = sf_write_raw(raw, every.data(), allBytes) == allBytes;
    sf_close(raw);
    if (!written) return false;
    SF_INFO doubleInfo{}, intInfo{};
    MemorySoundFile again;
    again.bytes = file.bytes;
    SNDFILE* asDoubles = file.Open(SFM_READ, doubleInfo);
    SNDFILE* asInts = again.Open(SFM_READ, intInfo);
    bool same = asDoubles && asInts;
    const size_t frames = codes / static_cast<size_t>(channels);
    std::vector<double> theirs(kChunkFrames * 2), left(kChunkFrames), right(kChunkFrames);
    std::vector<int32_t> ints(kChunkFrames * 2);
    double expected[2] = {0, 0}, found[2] = {0, 0};
    for (size_t f = 0; f < frames && same; f += kChunkFrames) {
        const size_t n = std::min(kChunkFrames, frames - f);
        const auto count = static_cast<sf_count_t>(n);
        same = sf_readf_double(asDoubles, theirs.data(), count) == count &&
               sf_readf_int(asInts, ints.data(), count) == count;
        double peak[2];
        Decode(ints.data(), n, channels, left.data(), right.data(), peak);
        for (size_t i = 0; i < n * static_cast<size_t>(channels) && same; ++i) {
            const size_t c = i % static_cast<size_t>(channels);
            const double ours = (c == 0 ? left : right)[i / static_cast<size_t>(channels)];
            same = std::memcmp(&ours, &theirs[i], sizeof(double)) == 0;
            expected[c] = std::max(expected[c], std::fabs(theirs[i]));
        }
        found[0] = std::max(found[0], peak[0]);
        found[1] = std::max(found[1], peak[1]);
    }
    if (asDoubles) sf_close(asDoubles);
    if (asInts) sf_close(asInts);
    return same && found[0] == expected[0] && found[1] == expected[1];
}

bool Agrees(int encodeStride, int decodeStride) {
#if defined(__SSE2__)
    if (std::endian::native != std::endian::little) return false;
    // In mono, which differs only in how the samples are packed, a shorter walk.
    return EncodeAgrees(2, ProbeWalk::Values(encodeStride), encodeStride) &&
           EncodeAgrees(1, ProbeWalk::Values(encodeStride * 4), encodeStride * 4) && DecodeAgrees(2, decodeStride) &&
           DecodeAgrees(1, decodeStride * 4);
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
    static const bool available = [] {
        const char* setting = std::getenv("TARGETON_PCM24");
        if (setting && std::string(setting) == "0") return false;
        return Agrees(64007, 32749);
    }();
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
            out[2 * f] = EncodeOne(left[f]);
            out[2 * f + 1] = EncodeOne(right[f]);
        }
        return;
    }
    for (; f + 4 <= frames; f += 4) {
        const __m128i a = _mm_unpacklo_epi64(Scaled32(_mm_loadu_pd(left + f)), Scaled32(_mm_loadu_pd(left + f + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f), a);
    }
    for (; f < frames; ++f) out[f] = EncodeOne(left[f]);
}

#else

void Decode(const int32_t*, size_t, int, double*, double*, double peak[2]) { peak[0] = peak[1] = 0; }
void Encode(const double*, const double*, size_t, int, int32_t*) {}

#endif

}  // namespace host::pcm24
