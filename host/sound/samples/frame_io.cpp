#include "sound/samples/frame_io.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/samples/pcm16_samples.h"
#include "sound/samples/pcm24_samples.h"

namespace host {

namespace {

// Stereo doubles into their channels and each channel's levels, in one pass:
// as MeasureBlock on each channel after the split, the same values (the
// magnitude with its sign bit cleared wins only where it is larger, so NaN
// never does; the non-finite samples counted only in a block that holds one,
// which a sum of v * 0 shows).
void SplitAndMeasure(const double* samples, size_t count, double* left, double* right, BlockLevel levels[2]) {
    size_t i = 0;
    double most[2] = {0, 0}, odd[2] = {0, 0};
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d zero = _mm_setzero_pd();
    __m128d m0 = zero, m1 = zero, odd0 = zero, odd1 = zero;  // lanes: left, right
    for (; i + 2 <= count; i += 2) {
        const __m128d a = _mm_loadu_pd(samples + 2 * i), b = _mm_loadu_pd(samples + 2 * i + 2);
        _mm_storeu_pd(left + i, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(right + i, _mm_unpackhi_pd(a, b));
        m0 = _mm_max_pd(_mm_and_pd(a, magnitude), m0);
        m1 = _mm_max_pd(_mm_and_pd(b, magnitude), m1);
        odd0 = _mm_add_pd(odd0, _mm_mul_pd(a, zero));
        odd1 = _mm_add_pd(odd1, _mm_mul_pd(b, zero));
    }
    _mm_storeu_pd(most, _mm_max_pd(m0, m1));  // neither holds NaN: any order
    _mm_storeu_pd(odd, _mm_add_pd(odd0, odd1));
#endif
    for (; i < count; ++i) {
        const double l = samples[2 * i], r = samples[2 * i + 1];
        left[i] = l;
        right[i] = r;
        most[0] = std::fabs(l) > most[0] ? std::fabs(l) : most[0];
        most[1] = std::fabs(r) > most[1] ? std::fabs(r) : most[1];
        odd[0] += l * 0.0;
        odd[1] += r * 0.0;
    }
    constexpr double kLargest = std::numeric_limits<double>::max();
    const double* channel[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        levels[c].peak = most[c];
        if (odd[c] == 0.0) continue;
        for (size_t j = 0; j < count; ++j) levels[c].nonFinite += !(std::fabs(channel[c][j]) <= kLargest);
    }
}

// A file's floats into the effect's channels as doubles (exact), measured on
// the way: one pass, then the levels of each channel as MeasureBlock gives
// them (the widened block is in the cache by then).
void WidenSplitAndMeasure(const float* samples, size_t count, int channels, double* left, double* right,
                          BlockLevel levels[2]) {
    size_t i = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        for (; i + 2 <= count; i += 2) {
            const __m128 v = _mm_loadu_ps(samples + 2 * i);  // L0 R0 L1 R1
            const __m128d a = _mm_cvtps_pd(v), b = _mm_cvtps_pd(_mm_movehl_ps(v, v));
            _mm_storeu_pd(left + i, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(right + i, _mm_unpackhi_pd(a, b));
        }
    } else {
        for (; i + 4 <= count; i += 4) {
            const __m128 v = _mm_loadu_ps(samples + i);
            _mm_storeu_pd(left + i, _mm_cvtps_pd(v));
            _mm_storeu_pd(left + i + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
        }
    }
#endif
    for (; i < count; ++i) {
        if (channels == 2) {
            left[i] = static_cast<double>(samples[2 * i]);
            right[i] = static_cast<double>(samples[2 * i + 1]);
        } else {
            left[i] = static_cast<double>(samples[i]);
        }
    }
    levels[0] = MeasureBlock(left, count);
    if (channels == 2) levels[1] = MeasureBlock(right, count);
}

// The block's doubles into interleaved floats, rounded to nearest as the
// language (and libsndfile, writing doubles into a float file) rounds them.
void NarrowAndJoin(const double* left, const double* right, size_t count, int channels, float* frames) {
    size_t i = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        for (; i + 2 <= count; i += 2) {
            const __m128d l = _mm_loadu_pd(left + i), r = _mm_loadu_pd(right + i);
            const __m128 a = _mm_cvtpd_ps(_mm_unpacklo_pd(l, r)), b = _mm_cvtpd_ps(_mm_unpackhi_pd(l, r));
            _mm_storeu_ps(frames + 2 * i, _mm_movelh_ps(a, b));
        }
    } else {
        for (; i + 4 <= count; i += 4) {
            const __m128 a = _mm_cvtpd_ps(_mm_loadu_pd(left + i)), b = _mm_cvtpd_ps(_mm_loadu_pd(left + i + 2));
            _mm_storeu_ps(frames + i, _mm_movelh_ps(a, b));
        }
    }
#endif
    for (; i < count; ++i) {
        if (channels == 2) {
            frames[2 * i] = static_cast<float>(left[i]);
            frames[2 * i + 1] = static_cast<float>(right[i]);
        } else {
            frames[i] = static_cast<float>(left[i]);
        }
    }
}

}  // namespace

size_t FrameForm::FrameBytes() const {
    const size_t sample = pcm16 ? sizeof(int16_t) : float32 ? sizeof(float) : pcm24 ? sizeof(int32_t) : sizeof(double);
    return sample * static_cast<size_t>(channels);
}

bool IsFloat32(int format) { return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT; }

bool Float32PathWanted() {
    static const bool wanted = [] {
        const char* setting = std::getenv("TARGETON_FLOAT32");
        return !(setting && std::string(setting) == "0");
    }();
    return wanted;
}

FrameReader FrameForm::ReaderOf(SNDFILE* file) const {
    if (float32) {
        return [file](void* out, sf_count_t count) -> sf_count_t {
            const sf_count_t got = sf_readf_float(file, static_cast<float*>(out), count);
            if (got < count && sf_error(file) != SF_ERR_NO_ERROR) return -1;
            return got;
        };
    }
    if (pcm24) {
        return [file](void* out, sf_count_t count) -> sf_count_t {
            const sf_count_t got = sf_readf_int(file, static_cast<int*>(out), count);
            if (got < count && sf_error(file) != SF_ERR_NO_ERROR) return -1;
            return got;
        };
    }
    if (!pcm16)
        return [file](void* out, sf_count_t count) { return sf_readf_double(file, static_cast<double*>(out), count); };
    return [file](void* out, sf_count_t count) -> sf_count_t {
        const sf_count_t got = sf_readf_short(file, static_cast<short*>(out), count);
        if (got < count && sf_error(file) != SF_ERR_NO_ERROR) return -1;
        return got;
    };
}

FrameWriter FrameForm::WriterOf(SNDFILE* file) const {
    if (float32) {
        return [file](const void* in, sf_count_t count) {
            return sf_writef_float(file, static_cast<const float*>(in), count) == count;
        };
    }
    if (pcm24) {
        return [file](const void* in, sf_count_t count) {
            return sf_writef_int(file, static_cast<const int*>(in), count) == count;
        };
    }
    if (!pcm16) {
        return [file](const void* in, sf_count_t count) {
            return sf_writef_double(file, static_cast<const double*>(in), count) == count;
        };
    }
    return [file](const void* in, sf_count_t count) {
        return sf_writef_short(file, static_cast<const short*>(in), count) == count;
    };
}

void FrameForm::Split(const void* frames, size_t count, double* left, double* right, BlockLevel levels[2]) const {
    levels[0] = levels[1] = BlockLevel{};
    if (count == 0) return;
    if (pcm16) {  // 16-bit samples are finite; the decoder takes the peaks
        double peak[2];
        pcm16::Decode(static_cast<const int16_t*>(frames), count, channels, left, right, peak);
        levels[0].peak = peak[0];
        levels[1].peak = channels == 2 ? peak[1] : 0;
        return;
    }
    if (pcm24) {  // 24-bit samples are finite; the decoder takes the peaks
        double peak[2];
        pcm24::Decode(static_cast<const int32_t*>(frames), count, channels, left, right, peak);
        levels[0].peak = peak[0];
        levels[1].peak = peak[1];
        return;
    }
    if (float32) {
        WidenSplitAndMeasure(static_cast<const float*>(frames), count, channels, left, right, levels);
        return;
    }
    const double* samples = static_cast<const double*>(frames);
    if (channels == 1) {
        std::copy_n(samples, count, left);
        levels[0] = MeasureBlock(left, count);
        return;
    }
    SplitAndMeasure(samples, count, left, right, levels);
}

// Interleaving into the writer's block, element by element: the vectorised
// loop (pairs unpacked into 16-byte stores) made the pipeline's main thread
// its bottleneck, 1.2-1.3 x slower end to end on stereo doubles, measured
// side by side; the scalar loop keeps it level with the three threads' others.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void FrameForm::Join(const double* left, const double* right, size_t count, void* frames) const {
    if (pcm16) {
        pcm16::Encode(left, right, count, channels, static_cast<int16_t*>(frames));
        return;
    }
    if (pcm24) {
        pcm24::Encode(left, right, count, channels, static_cast<int32_t*>(frames));
        return;
    }
    if (float32) {
        NarrowAndJoin(left, right, count, channels, static_cast<float*>(frames));
        return;
    }
    double* __restrict const samples = static_cast<double*>(frames);
    if (channels == 1) {
        std::copy_n(left, count, samples);
        return;
    }
    const double* __restrict const l = left;
    const double* __restrict const r = right;
#if defined(__clang__)
#pragma clang loop vectorize(disable) interleave(disable)
#endif
    for (size_t i = 0; i < count; ++i) {
        samples[2 * i] = l[i];
        samples[2 * i + 1] = r[i];
    }
}

void FrameForm::Split(const void* frames, size_t count, double* const* channel, BlockLevel* levels) const {
    if (channels <= 2) {
        BlockLevel two[2];
        Split(frames, count, channel[0], channels == 2 ? channel[1] : nullptr, two);
        for (int c = 0; c < channels; ++c) levels[c] = two[c];
        return;
    }
    const auto n = static_cast<size_t>(channels);
    if (pcm16) {  // 16-bit samples are finite; the decoder takes the peaks
        for (size_t c = 0; c < n; ++c)
            levels[c] = BlockLevel{pcm16::DecodeChannel(static_cast<const int16_t*>(frames), count, channels,
                                                        static_cast<int>(c), channel[c]),
                                   0};
        return;
    }
    // Doubles: each channel taken out of the frames, then measured.
    const double* samples = static_cast<const double*>(frames);
    for (size_t c = 0; c < n; ++c) {
        double* __restrict out = channel[c];
        for (size_t i = 0; i < count; ++i) out[i] = samples[i * n + c];
        levels[c] = MeasureBlock(out, count);
    }
}

void FrameForm::Join(const double* const* channel, size_t count, void* frames) const {
    if (channels <= 2) {
        Join(channel[0], channels == 2 ? channel[1] : nullptr, count, frames);
        return;
    }
    const auto n = static_cast<size_t>(channels);
    if (pcm16) {
        for (size_t c = 0; c < n; ++c)
            pcm16::EncodeChannel(channel[c], count, channels, static_cast<int>(c), static_cast<int16_t*>(frames));
        return;
    }
    double* __restrict const samples = static_cast<double*>(frames);
    for (size_t c = 0; c < n; ++c) {
        const double* __restrict in = channel[c];
        for (size_t i = 0; i < count; ++i) samples[i * n + c] = in[i];
    }
}

}  // namespace host
