// The host's direct 24-bit conversions: in use on this machine (they agree
// with the libsndfile it runs with, every 24-bit code read back and a dense
// walk of the scale written) and libsndfile's rounding and clipping, case by
// case, for both channel counts and for lengths around the vector width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sound/samples/pcm24_samples.h"

namespace {

TEST(Pcm24Samples, AgreeWithThisLibsndfileAndAreUsed) {
#if defined(__x86_64__) || defined(__SSE2__)
    EXPECT_TRUE(host::pcm24::Available());
    // What each process samples at start-up holds for every code read and for
    // every step of the scale written (with its ties), in stereo; in mono
    // every fourth.
    EXPECT_TRUE(host::pcm24::AgreesEverywhere(1));
#else
    GTEST_SKIP() << "no direct conversions in this build";
#endif
}

// The upper three bytes of what Encode gives, as the code libsndfile writes.
int32_t Code(int32_t encoded) { return encoded >> 8; }

TEST(Pcm24Samples, EncodeRoundsAndClipsAsLibsndfile) {
    if (!host::pcm24::Available()) GTEST_SKIP() << "not in use here";
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kStep = 1.0 / 8388608;
    const struct {
        double value;
        int32_t code;
    } cases[] = {
        {0.5, 4194304},
        {-0.25, -2097152},
        {1.0, 8388607},
        {-1.0, -8388608},
        {std::nextafter(1.0, 2.0), 8388607},
        {2.0, 8388607},
        {-2.0, -8388608},
        {inf, 8388607},
        {-inf, -8388608},
        {nan, -8388608},
        {1e300, 8388607},
        {0.0, 0},
        {-0.0, 0},
        {8388607 * kStep, 8388607},
        {-8388607 * kStep, -8388607},
        {kStep - 0x1p-32, 1},                       // half a 32-bit step below: the tie goes to even, up
        {std::nextafter(kStep - 0x1p-32, 0.0), 0},  // just below the tie
        {-kStep - 0x1p-32, -1},                     // below a negative step it rounds away from the step
        {0.9 * kStep, 0},
        {-0.6 * kStep, -1},
        {1.5 * kStep, 1},
    };
    for (int channels = 1; channels <= 2; ++channels)
        for (size_t frames : {1, 2, 3, 4, 5, 9}) {  // the tails and the vector loops
            for (const auto& c : cases) {
                const std::vector<double> left(frames, c.value), right(frames, c.value);
                std::vector<int32_t> out(frames * static_cast<size_t>(channels), 7);
                host::pcm24::Encode(left.data(), right.data(), frames, channels, out.data());
                for (int32_t s : out)
                    EXPECT_EQ(Code(s), c.code) << c.value << " channels " << channels << " frames " << frames;
            }
        }
}

TEST(Pcm24Samples, DecodeSplitsChannelsAndGivesTheirPeaks) {
    for (size_t frames : {1, 2, 3, 4, 5, 13}) {
        std::vector<int32_t> stereo;
        for (size_t i = 0; i < frames; ++i) {
            const int left = i == frames / 2 ? -8388608 : 1000 * static_cast<int>(i);
            stereo.push_back(left * 256);
            stereo.push_back(-7 * static_cast<int>(i) * 256);
        }
        std::vector<double> left(frames), right(frames);
        double peak[2] = {-1, -1};
        host::pcm24::Decode(stereo.data(), frames, 2, left.data(), right.data(), peak);
        for (size_t i = 0; i < frames; ++i) {
            EXPECT_EQ(left[i], (stereo[2 * i] >> 8) / 8388608.0) << i;
            EXPECT_EQ(right[i], (stereo[2 * i + 1] >> 8) / 8388608.0) << i;
        }
        EXPECT_EQ(peak[0], 1.0) << frames;
        EXPECT_EQ(peak[1], 7.0 * static_cast<double>(frames - 1) / 8388608.0) << frames;

        std::vector<double> mono(2 * frames);
        host::pcm24::Decode(stereo.data(), 2 * frames, 1, mono.data(), nullptr, peak);
        for (size_t i = 0; i < 2 * frames; ++i) EXPECT_EQ(mono[i], (stereo[i] >> 8) / 8388608.0) << i;
        EXPECT_EQ(peak[0], 1.0);
        EXPECT_EQ(peak[1], 0.0);
    }
}

}  // namespace
