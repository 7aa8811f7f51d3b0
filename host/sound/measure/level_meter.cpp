#include "sound/measure/level_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

BlockLevel MeasureBlock(const double* samples, size_t count) {
    // The magnitude with its sign bit cleared wins only where it is larger,
    // so NaN never does; the non-finite samples are counted only in a block
    // that holds one, which a sum of v * 0 shows (NaN for them, 0 otherwise).
    double most[2] = {0, 0}, odd[2] = {0, 0};
    size_t i = 0;
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d zero = _mm_setzero_pd();
    __m128d m0 = zero, m1 = zero, odd0 = zero, odd1 = zero;
    for (; i + 4 <= count; i += 4) {
        const __m128d a = _mm_loadu_pd(samples + i), b = _mm_loadu_pd(samples + i + 2);
        m0 = _mm_max_pd(_mm_and_pd(a, magnitude), m0);
        m1 = _mm_max_pd(_mm_and_pd(b, magnitude), m1);
        odd0 = _mm_add_pd(odd0, _mm_mul_pd(a, zero));
        odd1 = _mm_add_pd(odd1, _mm_mul_pd(b, zero));
    }
    _mm_storeu_pd(most, _mm_max_pd(m0, m1));
    _mm_storeu_pd(odd, _mm_add_pd(odd0, odd1));
#endif
    for (; i < count; ++i) {
        const double a = std::fabs(samples[i]);
        most[0] = a > most[0] ? a : most[0];
        odd[0] += samples[i] * 0.0;
    }
    BlockLevel level{std::max(most[0], most[1]), 0};
    if (odd[0] + odd[1] == 0.0) return level;
    constexpr double kLargest = std::numeric_limits<double>::max();
    for (size_t j = 0; j < count; ++j) level.nonFinite += !(std::fabs(samples[j]) <= kLargest);
    return level;
}

int64_t CountBeyondFullScale(const double* samples, size_t count) {
    int64_t n = 0;
    for (size_t i = 0; i < count; ++i) n += std::fabs(samples[i]) > 1.0;
    return n;
}

SignedLevel MeasureSignedBlock(const double* samples, size_t count) {
    // The block's largest and smallest samples in four lanes; NaN and the
    // infinities show in a sum of v * 0 (NaN for them, 0 for every finite v),
    // so that they are counted only in a block that holds one. (maxpd and
    // minpd keep the lane's value where v is NaN, as v > m ? v : m does.)
    double most[4] = {0, 0, 0, 0}, least[4] = {0, 0, 0, 0}, odd[4] = {0, 0, 0, 0};
    size_t i = 0;
#if defined(__SSE2__)
    __m128d most0 = _mm_setzero_pd(), most1 = most0, least0 = most0, least1 = most0, odd0 = most0, odd1 = most0;
    const __m128d zero = _mm_setzero_pd();
    for (; i + 4 <= count; i += 4) {
        const __m128d a = _mm_loadu_pd(samples + i), b = _mm_loadu_pd(samples + i + 2);
        most0 = _mm_max_pd(a, most0);
        most1 = _mm_max_pd(b, most1);
        least0 = _mm_min_pd(a, least0);
        least1 = _mm_min_pd(b, least1);
        odd0 = _mm_add_pd(odd0, _mm_mul_pd(a, zero));
        odd1 = _mm_add_pd(odd1, _mm_mul_pd(b, zero));
    }
    _mm_storeu_pd(most, most0);
    _mm_storeu_pd(most + 2, most1);
    _mm_storeu_pd(least, least0);
    _mm_storeu_pd(least + 2, least1);
    _mm_storeu_pd(odd, odd0);
    _mm_storeu_pd(odd + 2, odd1);
#endif
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k) {
            const double v = samples[i + k];
            most[k] = v > most[k] ? v : most[k];  // NaN compares with nothing
            least[k] = v < least[k] ? v : least[k];
            odd[k] += v * 0.0;
        }
    for (; i < count; ++i) {
        const double v = samples[i];
        most[0] = v > most[0] ? v : most[0];
        least[0] = v < least[0] ? v : least[0];
        odd[0] += v * 0.0;
    }
    SignedLevel level;
    for (int k = 0; k < 4; ++k) {
        level.most = std::max(level.most, most[k]);
        level.least = std::min(level.least, least[k]);
    }
    if (odd[0] + odd[1] + odd[2] + odd[3] == 0.0) return level;
    constexpr double kLargest = std::numeric_limits<double>::max();
    for (size_t j = 0; j < count; ++j) {
        level.nan += samples[j] != samples[j];
        level.nonFinite += !(std::fabs(samples[j]) <= kLargest);
    }
    return level;
}

void ChannelMeter::Input(const BlockLevel& level) {
    blockIn = level.peak;
    inputPeak = std::max(inputPeak, level.peak);
    nonFiniteIn += level.nonFinite;
}

void ChannelMeter::Output(const double* samples, size_t count, bool countClipped) {
    const SignedLevel level = MeasureSignedBlock(samples, count);
    const double peak = level.Peak();
    blockOut = peak;
    nonFiniteOut += level.nonFinite;
    nanOut += level.nan;
    if (countClipped && peak > 1.0) clipped += CountBeyondFullScale(samples, count);  // nothing to clip otherwise
    outputPeak = std::max(outputPeak, peak);
    outputMost = std::max(outputMost, level.most);
    outputLeast = std::min(outputLeast, level.least);
    if (blockIn > 0) {
        // Infinities out where they went in (around the effect: the effect
        // takes them to 0 or NaN) leave the block as it was.
        finalGain = std::isinf(peak) && std::isinf(blockIn) ? 1.0 : peak / blockIn;
        if (!hadSound) initialGain = finalGain;
        // The effect's gain never rises (its running peak never falls): a
        // block's quotient a rounding above an earlier one is no new largest.
        if (!hadSound || finalGain > largestGain * (1 + 1e-9)) {
            largestGain = finalGain;
            largestGainFrame = frames;
        }
        hadSound = true;
    }
    frames += static_cast<int64_t>(count);
}

}  // namespace host
