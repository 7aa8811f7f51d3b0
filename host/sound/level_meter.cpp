/*
 * Measures blocks of samples and gathers the results over a channel's whole run. ChannelMeter
 * takes the levels of a block before the effect through Input and the processed samples through
 * Output; the quotient of the two peaks is the block's gain. The calls have to alternate in that
 * order, because Output divides by the peak that the last Input left.
 */
#include "sound/level_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {

BlockLevel MeasureBlock(const double* samples, size_t count) {
    // Four independent lanes keep the comparisons from waiting on each other.
    constexpr double kLargest = std::numeric_limits<double>::max();
    double m[4] = {0, 0, 0, 0};
    int64_t bad[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k) {
            const double a = std::fabs(samples[i + k]);
            // A NaN fails the comparison and leaves the lane's peak as it was, while an infinity
            // becomes the peak.
            m[k] = a > m[k] ? a : m[k];
            // Written as a negated <= so that NaN, for which every such comparison is false, is
            // counted along with infinities.
            bad[k] += !(a <= kLargest);
        }
    // The samples left over go to the first lane: of 10, eight pass through the lanes and the last
    // two end here.
    for (; i < count; ++i) {
        const double a = std::fabs(samples[i]);
        m[0] = a > m[0] ? a : m[0];
        bad[0] += !(a <= kLargest);
    }
    return {std::max(std::max(m[0], m[1]), std::max(m[2], m[3])), bad[0] + bad[1] + bad[2] + bad[3]};
}

int64_t CountBeyondFullScale(const double* samples, size_t count) {
    int64_t n = 0;
    for (size_t i = 0; i < count; ++i) n += std::fabs(samples[i]) > 1.0;
    return n;
}

SignedLevel MeasureSignedBlock(const double* samples, size_t count) {
    constexpr double kLargest = std::numeric_limits<double>::max();
    // Starting from zero keeps most at 0 or above and least at 0 or below, even for a block of one
    // sign.
    double most[4] = {0, 0, 0, 0}, least[4] = {0, 0, 0, 0};
    int64_t nan[4] = {0, 0, 0, 0}, bad[4] = {0, 0, 0, 0};
    const auto take = [&](int k, double v) {
        most[k] = v > most[k] ? v : most[k];  // NaN compares with nothing
        least[k] = v < least[k] ? v : least[k];
        nan[k] += v != v;
        bad[k] += !(std::fabs(v) <= kLargest);
    };
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k) take(k, samples[i + k]);
    for (; i < count; ++i) take(0, samples[i]);
    SignedLevel level;
    for (int k = 0; k < 4; ++k) {
        level.most = std::max(level.most, most[k]);
        level.least = std::min(level.least, least[k]);
        level.nan += nan[k];
        level.nonFinite += bad[k];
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
    // The second pass over the samples is spent just on blocks whose peak shows that there is
    // something to count.
    if (countClipped && peak > 1.0) clipped += CountBeyondFullScale(samples, count);  // nothing to clip otherwise
    outputPeak = std::max(outputPeak, peak);
    outputMost = std::max(outputMost, level.most);
    outputLeast = std::min(outputLeast, level.least);
    // A block silent at the input has no quotient, so the gains stay those of the last block with
    // sound.
    if (blockIn > 0) {
        finalGain = peak / blockIn;
        if (!hadSound) initialGain = finalGain;
        // The effect's gain never rises (its running peak never falls): a
        // block's quotient a rounding above an earlier one is no new largest.
        if (!hadSound || finalGain > largestGain * (1 + 1e-9)) {
            // After a gain of 2, a block at 2.000000001 changes nothing, since it has to exceed
            // 2.000000002.
            largestGain = finalGain;
            largestGainFrame = frames;
        }
        hadSound = true;
    }
    // Advanced last, because largestGainFrame above needs the frame at which this block starts.
    frames += static_cast<int64_t>(count);
}

}  // namespace host
