// The input levels the host measures while it splits what it read into the
// effect's channels: every block length around the vector width, with NaN,
// infinities, zeros of both signs and subnormals salted in, against the plain
// definition (largest magnitude, NaN ignored; NaN and infinities counted).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sound/samples/frame_io.h"
#include "sound/measure/level_meter.h"

namespace {

// The comparison with the running peak is false for NaN, so NaN is counted but never becomes the
// peak, while an infinity does both: 0.5, -infinity and NaN give an infinite peak and a count of
// 2. An empty vector gives the default BlockLevel.
host::BlockLevel PlainLevel(const std::vector<double>& samples) {
    host::BlockLevel level;
    for (double v : samples) {
        const double a = std::fabs(v);
        if (a > level.peak) level.peak = a;
        if (!std::isfinite(v)) ++level.nonFinite;
    }
    return level;
}

// With salting on, a draw from 0 to 30 picks a special value when it is below 8, so about a
// quarter of the samples are special. The -1.5 lies outside the uniform range, so in a block
// without infinities a negative sample can set the peak.
std::vector<double> SaltedNoise(std::mt19937_64& rng, size_t n, bool salted) {
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               0.0,
                               -0.0,
                               5e-324,
                               -1.5};
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 30);
    std::vector<double> v(n);
    for (double& x : v) {
        const int k = pick(rng);
        x = salted && k < static_cast<int>(std::size(specials)) ? specials[k] : u(rng);
    }
    return v;
}

// Doubles are compared by representation because == calls 0.0 and -0.0 equal and a NaN unequal to
// itself.
uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(LevelMeter, SplitAndMeasureAsThePlainDefinition) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 20; ++n) lengths.push_back(n);
    for (size_t n : {4095, 4096}) lengths.push_back(n);
    std::mt19937_64 rng(22);
    for (size_t n : lengths) {
        for (bool salted : {false, true}) {
            for (int channels : {1, 2}) {
                const std::vector<double> left = SaltedNoise(rng, n, salted), right = SaltedNoise(rng, n, salted);
                std::vector<double> interleaved;
                for (size_t i = 0; i < n; ++i) {
                    interleaved.push_back(left[i]);
                    if (channels == 2) interleaved.push_back(right[i]);
                }
                // The extra element in each buffer keeps 7.0, a value SaltedNoise cannot produce,
                // so a write at index n shows, even for the empty block.
                std::vector<double> gotLeft(n + 1, 7.0), gotRight(n + 1, 7.0);
                host::BlockLevel levels[2];
                host::FrameForm(channels, false).Split(interleaved.data(), n, gotLeft.data(), gotRight.data(), levels);

                SCOPED_TRACE(testing::Message() << "n=" << n << " salted=" << salted << " channels=" << channels);
                // With one channel the second level must equal a default BlockLevel, since right
                // never went into interleaved.
                const host::BlockLevel expected[2] = {PlainLevel(left),
                                                      channels == 2 ? PlainLevel(right) : host::BlockLevel{}};
                for (int c = 0; c < 2; ++c) {
                    EXPECT_EQ(Bits(levels[c].peak), Bits(expected[c].peak)) << "channel " << c;
                    EXPECT_EQ(levels[c].nonFinite, expected[c].nonFinite) << "channel " << c;
                }
                // Measuring the left channel on its own must give the same level as measuring it
                // during the split.
                const host::BlockLevel alone = host::MeasureBlock(left.data(), n);
                EXPECT_EQ(Bits(alone.peak), Bits(expected[0].peak));
                EXPECT_EQ(alone.nonFinite, expected[0].nonFinite);
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(Bits(gotLeft[i]), Bits(left[i])) << i;
                    if (channels == 2) {
                        ASSERT_EQ(Bits(gotRight[i]), Bits(right[i])) << i;
                    }
                }
                EXPECT_EQ(gotLeft[n], 7.0) << "nothing written past the block";
                // In mono the first right element must still hold 7.0; in stereo the check is on
                // the one past the block.
                EXPECT_EQ(gotRight[channels == 2 ? n : 0], 7.0);
            }
        }
    }
}

}  // namespace
