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
            m[k] = a > m[k] ? a : m[k];
            bad[k] += !(a <= kLargest);
        }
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

void ChannelMeter::Input(const BlockLevel& level) {
    blockIn = level.peak;
    inputPeak = std::max(inputPeak, level.peak);
    nonFiniteIn += level.nonFinite;
}

void ChannelMeter::Output(const double* samples, size_t count, bool countClipped) {
    const BlockLevel level = MeasureBlock(samples, count);
    blockOut = level.peak;
    nonFiniteOut += level.nonFinite;
    if (countClipped && level.peak > 1.0) clipped += CountBeyondFullScale(samples, count);  // nothing to clip otherwise
    outputPeak = std::max(outputPeak, level.peak);
    if (blockIn > 0) finalGain = level.peak / blockIn;
}

}  // namespace host
