#include "sound/pcm16_samples.h"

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

namespace host::pcm16 {
namespace {

constexpr double kReadScale = 1.0 / 32768.0;

#if defined(__SSE2__)
// libsndfile's clipping conversion: the sample scaled to 32 bits, clipped,
// rounded to nearest even (the CPU's conversion, which gives INT32_MIN for
// NaN) and its upper 16 bits kept. min/max in this operand order pass NaN on.
inline __m128i Scaled32(__m128d x) {
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(2147483648.0));
    const __m128d clipped = _mm_max_pd(_mm_set1_pd(-2147483648.0), _mm_min_pd(_mm_set1_pd(2147483647.0), scaled));
    return _mm_cvtpd_epi32(clipped);  // two int32 in the low half
}

inline int16_t EncodeOne(double x) { return static_cast<int16_t>(_mm_cvtsi128_si32(Scaled32(_mm_set_sd(x))) >> 16); }
#endif

using MemoryFile = MemorySoundFile;  // libsndfile in memory, for the check

// The values the check writes: every step of the 16-bit scale, the point
// 2^-32 below it (a scaled value half-way below the step, where rounding to
// even decides the upper 16 bits) with its neighbours on either side, and
// points between steps; then what lies beyond: full scale and past it,
// infinities, NaN, zeros and subnormals.
constexpr int kLowestStep = -32769, kHighestStep = 32769;
constexpr double kTieBelow = -0x1p-32;
constexpr double kOffsets[] = {0, kTieBelow, 0x1p-16, -0x1p-17};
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
                            32767.0 / 32768.0,
                            -32767.0 / 32768.0,
                            0.9 / 32768.0,
                            1.5 / 32768.0,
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
        const double at = step / 32768.0;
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

// Whether Encode writes what sf_writef_double writes with clipping on, for
// the first `values` probe values of a walk with `stride`, compared a chunk
// at a time.
bool EncodeAgrees(int channels, size_t values, int stride) {
    MemoryFile file;
    file.bytes.reserve(values * sizeof(int16_t) + 4096);
    SF_INFO info{0, 44100, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    SNDFILE* out = file.Open(SFM_WRITE, info);
    if (!out) return false;
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const size_t frames = values / static_cast<size_t>(channels);
    std::vector<double> interleaved(kChunkFrames * 2), left(kChunkFrames), right(kChunkFrames);
    ProbeWalk written(stride);
    bool wrote = true;
    for (size_t f = 0; f < frames && wrote; f += kChunkFrames) {
        const size_t n = std::min(kChunkFrames, frames - f);
        for (size_t i = 0; i < n * static_cast<size_t>(channels); ++i) interleaved[i] = written.Next();
        wrote = sf_writef_double(out, interleaved.data(), static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
    }
    sf_close(out);
    SF_INFO readInfo{};
    SNDFILE* in = wrote ? file.Open(SFM_READ, readInfo) : nullptr;
    if (!in) return false;
    std::vector<int16_t> theirs(kChunkFrames * 2), ours(kChunkFrames * 2);
    ProbeWalk compared(stride);
    bool same = true;
    for (size_t f = 0; f < frames && same; f += kChunkFrames) {
        const size_t n = std::min(kChunkFrames, frames - f);
        const auto bytes = static_cast<sf_count_t>(n * static_cast<size_t>(channels) * sizeof(int16_t));
        same = sf_read_raw(in, theirs.data(), bytes) == bytes;
        for (size_t i = 0; i < n; ++i) {
            left[i] = compared.Next();
            if (channels == 2) right[i] = compared.Next();
        }
        Encode(left.data(), right.data(), n, channels, ours.data());
        same = same && std::equal(ours.begin(), ours.begin() + static_cast<long>(n) * channels, theirs.begin());
    }
    sf_close(in);
    return same;
}

// Whether Decode reads what sf_readf_double reads, for every `stride`-th
// 16-bit value and both ends of the scale, with the peaks of what it read.
bool DecodeAgrees(int channels, int stride) {
    std::vector<int16_t> every;
    for (int v = -32768; v < 32768; v += stride) every.push_back(static_cast<int16_t>(v));
    every.push_back(32767);
    if (every.size() % 2 != 0) every.push_back(-32768);  // whole stereo frames
    MemoryFile file;
    SF_INFO info{0, 44100, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    SNDFILE* raw = file.Open(SFM_WRITE, info);
    if (!raw) return false;
    const auto allBytes = static_cast<sf_count_t>(every.size() * sizeof(int16_t));
    const bool written = sf_write_raw(raw, every.data(), allBytes) == allBytes;
    sf_close(raw);
    SF_INFO backInfo{};
    SNDFILE* back = written ? file.Open(SFM_READ, backInfo) : nullptr;
    if (!back) return false;
    const size_t frames = every.size() / static_cast<size_t>(channels);
    std::vector<double> theirs(every.size());
    const bool read =
        sf_readf_double(back, theirs.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    sf_close(back);
    if (!read) return false;
    std::vector<double> left(frames), right(frames);
    double peak[2], expected[2] = {0, 0};
    Decode(every.data(), frames, channels, left.data(), right.data(), peak);
    for (size_t i = 0; i < theirs.size(); ++i) {
        const size_t c = i % static_cast<size_t>(channels);
        const double ours = (c == 0 ? left : right)[i / static_cast<size_t>(channels)];
        if (std::memcmp(&ours, &theirs[i], sizeof(double)) != 0) return false;
        expected[c] = std::max(expected[c], std::fabs(theirs[i]));
    }
    return peak[0] == expected[0] && peak[1] == expected[1];
}

// Every step of the scale and every 16-bit value when `thorough` (about 7 ms);
// else a walk over the whole scale with a stride and the specials (well under
// a millisecond), which is what each process checks before it uses them.
bool Agrees(bool thorough) {
#if defined(__SSE2__)
    if (std::endian::native != std::endian::little) return false;
    const int stride = thorough ? 1 : 251;
    const int decodeStride = thorough ? 1 : 127;
    // In mono, which differs only in how the samples are packed, a shorter walk.
    const size_t monoValues = thorough ? 65536 : ProbeWalk::Values(stride * 4);
    return EncodeAgrees(2, ProbeWalk::Values(stride), stride) && EncodeAgrees(1, monoValues, stride) &&
           DecodeAgrees(2, decodeStride) && DecodeAgrees(1, decodeStride);
#else
    (void)thorough;
    return false;
#endif
}

}  // namespace

bool Available() {
    static const bool available = [] {
        const char* setting = std::getenv("TARGETON_PCM16");
        if (setting && std::string(setting) == "0") return false;
        return Agrees(false);
    }();
    return available;
}

bool AgreesEverywhere() { return Agrees(true); }

bool Is16Bit(int format) { return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16; }

bool Writes16BitAsPcm(int format) { return Is16Bit(format) && (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC; }

#if defined(__SSE2__)

void Decode(const int16_t* in, size_t frames, int channels, double* left, double* right, double peak[2]) {
    const size_t samples = frames * static_cast<size_t>(channels);
    const __m128d scale = _mm_set1_pd(kReadScale);
    // The extremes start at the opposite ends, so the first vector replaces them. With fewer than
    // eight samples they stay as they are and lose to the zero that the magnitudes start from.
    __m128i highest = _mm_set1_epi16(std::numeric_limits<int16_t>::min());
    __m128i lowest = _mm_set1_epi16(std::numeric_limits<int16_t>::max());
    size_t i = 0;  // sample index
    for (; i + 8 <= samples; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        highest = _mm_max_epi16(highest, v);
        lowest = _mm_min_epi16(lowest, v);
        // Pairing a sample with itself puts it in the upper half of a 32-bit lane, and the
        // arithmetic shift brings it down with its sign: 0x8000 becomes 0x80008000, then
        // 0xFFFF8000, which is -32768.
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);   // samples 0..3 as int32
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);  // samples 4..7
        if (channels == 2) {
            const size_t f = i / 2;
            // L0 R0 L1 R1 -> L0 L1 R0 R1
            const __m128i a = _mm_shuffle_epi32(low, _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i b = _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_pd(left + f, _mm_mul_pd(_mm_cvtepi32_pd(a), scale));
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
        // Vectors start at an even sample index, so in stereo the even lanes are left and the odd
        // lanes right; in mono all eight lanes count for one channel.
        int& m = magnitude[channels == 2 ? lane % 2 : 0];
        // Negated as an int, because 32768 does not fit in 16 bits: a lowest sample of -32768
        // gives a peak of 1.0.
        m = std::max({m, static_cast<int>(top[lane]), -static_cast<int>(bottom[lane])});
    }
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
    peak[0] = magnitude[0] * kReadScale;
    peak[1] = channels == 2 ? magnitude[1] * kReadScale : 0;
}

void Encode(const double* left, const double* right, size_t frames, int channels, int16_t* out) {
    size_t f = 0;
    if (channels == 2) {
        for (; f + 4 <= frames; f += 4) {
            const __m128d l0 = _mm_loadu_pd(left + f), r0 = _mm_loadu_pd(right + f);
            const __m128d l1 = _mm_loadu_pd(left + f + 2), r1 = _mm_loadu_pd(right + f + 2);
            const __m128i a = _mm_unpacklo_epi64(Scaled32(_mm_unpacklo_pd(l0, r0)), Scaled32(_mm_unpackhi_pd(l0, r0)));
            const __m128i b = _mm_unpacklo_epi64(Scaled32(_mm_unpacklo_pd(l1, r1)), Scaled32(_mm_unpackhi_pd(l1, r1)));
            // The shift has to come before the packing, which saturates: shifted values already
            // fit 16 bits and pass unchanged. It rounds down, so 0.5 becomes 2^30 and then 16384,
            // while -1/65536 becomes -32768 and then -1.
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
        // Zeros fill the upper half and the store writes eight bytes, so exactly four samples
        // reach the output and nothing past them.
        const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f), packed);
    }
    for (; f < frames; ++f) out[f] = EncodeOne(left[f]);
}

#else

void Decode(const int16_t*, size_t, int, double*, double*, double peak[2]) { peak[0] = peak[1] = 0; }
void Encode(const double*, const double*, size_t, int, int16_t*) {}

#endif

}  // namespace host::pcm16
