// The host's direct 16-bit conversions: in use on this machine (they agree
// with the libsndfile it runs with) and libsndfile's rounding and clipping,
// case by case, for both channel counts and for lengths around the vector width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sound/samples/pcm16_samples.h"

namespace {

TEST(Pcm16Samples, AgreeWithThisLibsndfileAndAreUsed) {
#if defined(__x86_64__) || defined(__SSE2__)
    EXPECT_TRUE(host::pcm16::Available());
    // What each process samples at start-up holds for every value.
    EXPECT_TRUE(host::pcm16::AgreesEverywhere());
#else
    GTEST_SKIP() << "no direct conversions in this build";
#endif
}

TEST(Pcm16Samples, EncodeRoundsAndClipsAsLibsndfile) {
    if (!host::pcm16::Available()) GTEST_SKIP() << "not in use here";
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions of a step mostly go down, not to the nearest: 0.9 of a step gives 0 and -0.6 gives
    // -1. The value 2^-32 below one step still gives 1, because at 32-bit scale it is 65535.5, a
    // tie that rounds to the even 65536, whose upper 16 bits are 1. NaN lands on the negative
    // limit.
    const struct {
        double value;
        int16_t sample;
    } cases[] = {
        {0.5, 16384},
        {0.25, 8192},
        {1.0, 32767},
        {-1.0, -32768},
        {2.0, 32767},
        {-2.0, -32768},
        {inf, 32767},
        {-inf, -32768},
        {nan, -32768},
        {0.0, 0},
        {-0.0, 0},
        {0.9 / 32768, 0},
        {-0.6 / 32768, -1},
        {1.5 / 32768, 1},
        {32767.0 / 32768, 32767},
        {1.0 / 32768 - 0x1p-32, 1},
        {1e300, 32767},
    };
    for (int channels = 1; channels <= 2; ++channels)
        for (size_t frames : {1, 3, 4, 5, 9}) {  // the tails and the vector loops
            for (const auto& c : cases) {
                const std::vector<double> left(frames, c.value), right(frames, c.value);
                // The fill value 7 is no case's expected sample, so an output that Encode leaves
                // unwritten fails.
                std::vector<int16_t> out(frames * static_cast<size_t>(channels), 7);
                host::pcm16::Encode(left.data(), right.data(), frames, channels, out.data());
                for (int16_t s : out)
                    EXPECT_EQ(s, c.sample) << c.value << " channels " << channels << " frames " << frames;
            }
        }
}

TEST(Pcm16Samples, DecodeSplitsChannelsAndGivesTheirPeaks) {
    for (size_t frames : {1, 3, 4, 5, 13}) {
        std::vector<int16_t> stereo;
        for (size_t i = 0; i < frames; ++i) {
            // The middle left sample is -32768, whose magnitude does not fit in int16_t, so the
            // left peak must be exactly 1.0. The right channel falls by 7 a frame, so its last
            // frame sets the peak: 84 / 32768 for 13 frames.
            stereo.push_back(static_cast<int16_t>(i == frames / 2 ? -32768 : 100 * static_cast<int>(i)));
            stereo.push_back(static_cast<int16_t>(-7 * static_cast<int>(i)));
        }
        std::vector<double> left(frames), right(frames);
        // No peak can be -1, so both entries must be written by Decode.
        double peak[2] = {-1, -1};
        host::pcm16::Decode(stereo.data(), frames, 2, left.data(), right.data(), peak);
        for (size_t i = 0; i < frames; ++i) {
            EXPECT_EQ(left[i], stereo[2 * i] / 32768.0) << i;
            EXPECT_EQ(right[i], stereo[2 * i + 1] / 32768.0) << i;
        }
        EXPECT_EQ(peak[0], 1.0) << frames;
        EXPECT_EQ(peak[1], 7.0 * static_cast<double>(frames - 1) / 32768.0) << frames;

        std::vector<double> mono(2 * frames);
        // The same samples are read again as one channel of twice the length, with no right
        // buffer.
        host::pcm16::Decode(stereo.data(), 2 * frames, 1, mono.data(), nullptr, peak);
        for (size_t i = 0; i < 2 * frames; ++i) EXPECT_EQ(mono[i], stereo[i] / 32768.0) << i;
        EXPECT_EQ(peak[0], 1.0);
        // The second peak must be reset to zero in mono, as it still holds the stereo result.
        EXPECT_EQ(peak[1], 0.0);
    }
}

}  // namespace
