// The scaler against its definition: the documented cases, and every kernel
// bit for bit against a plain transcription of the definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "effect/peak_scaler.h"

using targeton::ApplyPeakScaling;
using targeton::ChannelKernels;

namespace {

struct ScalerState {
    uint32_t targL = 80, targR = 80;
    double gainL = 0, gainR = 0, peakL = 0, peakR = 0;
};

// The definition as written: peak pass over both channels, two gains in their
// own order of operations, scale pass. A peak still at 0.0, or so small that
// the gain is not finite, gets the gain 1.0.
void ReferenceScaling(double* left, double* right, uint32_t delivered, ScalerState& s) {
    for (uint32_t i = 0; i < delivered; ++i) {
        double a = left[i];
        if (a < 0.0) a = a * -1.0;
        if (a > s.peakL) s.peakL = a;
        if (right != nullptr) {
            double b = right[i];
            if (b < 0.0) b = b * -1.0;
            if (b > s.peakR) s.peakR = b;
        }
    }
    const double tL = static_cast<double>(s.targL), tR = static_cast<double>(s.targR);
    s.gainL = s.peakL == 0.0 ? 1.0 : (tL * 0.01) / s.peakL;
    s.gainR = s.peakR == 0.0 ? 1.0 : (0.01 / s.peakR) * tR;
    // A gain that is not finite (a subnormal peak) acts as the zero peak's.
    if (!std::isfinite(s.gainL)) s.gainL = 1.0;
    if (!std::isfinite(s.gainR)) s.gainR = 1.0;
    for (uint32_t i = 0; i < delivered; ++i) {
        left[i] = left[i] * s.gainL;
        if (right != nullptr) right[i] = s.gainR * right[i];
    }
}

uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::unique_ptr<EffectInstance> InstanceWith(uint32_t targL, uint32_t targR, double peakL = 0.0, double peakR = 0.0) {
    auto e = std::make_unique<EffectInstance>();
    e->TargL = targL;
    e->TargR = targR;
    e->PeakL = peakL;
    e->PeakR = peakR;
    return e;
}

std::vector<const ChannelKernels*> AllKernels() {
    std::vector<const ChannelKernels*> kernels{&targeton::kPlainKernels};
    if (auto* k = targeton::Sse2Kernels()) kernels.push_back(k);
    if (auto* k = targeton::Avx2Kernels()) kernels.push_back(k);
    if (auto* k = targeton::Avx512Kernels()) kernels.push_back(k);
    kernels.push_back(&targeton::SelectedKernels());
    return kernels;
}

TEST(PeakScaler, DocumentedSequenceOfBlocks) {
    auto eOwner = InstanceWith(80, 80);
    EffectInstance& e = *eOwner;
    struct Step {
        double loudest, probe;  // loudest left sample of the block, and another sample in it
        double peak, gain, loudestOut, probeOut;
    };
    const Step steps[] = {
        {-0.5, 0.25, 0.5, 1.6, -0.8, 0.4},  // first block sets the peak
        {0.25, 0.1, 0.5, 1.6, 0.4, 0.16},   // quieter block keeps it
        {-1.0, 0.5, 1.0, 0.8, -0.8, 0.4},   // louder block lowers the gain
        {1.0, 1.0, 1.0, 0.8, 0.8, 0.8},     // a sample equal to the peak leaves it
    };
    for (const Step& s : steps) {
        double left[3] = {s.probe, s.loudest, 0.0};
        ApplyPeakScaling(SampleBlock{3, left, nullptr}, 3, e);
        EXPECT_EQ(e.PeakL, s.peak);
        EXPECT_DOUBLE_EQ(e.GainL, s.gain);
        EXPECT_DOUBLE_EQ(left[0], s.probeOut);
        EXPECT_DOUBLE_EQ(left[1], s.loudestOut);
    }
}

TEST(PeakScaler, TargetsAtTheEdges) {
    double left[2] = {0.5, -0.25};
    auto zeroOwner = InstanceWith(0, 80, 0.5);
    EffectInstance& zero = *zeroOwner;
    ApplyPeakScaling(SampleBlock{2, left, nullptr}, 2, zero);
    EXPECT_EQ(zero.GainL, 0.0);
    EXPECT_EQ(left[0], 0.0);

    double loud[1] = {-0.5};
    auto topOwner = InstanceWith(200, 80);
    EffectInstance& top = *topOwner;
    ApplyPeakScaling(SampleBlock{1, loud, nullptr}, 1, top);
    EXPECT_EQ(top.GainL, 4.0);
    EXPECT_EQ(loud[0], -2.0);  // never clipped

    // A target above 2^31 is a large positive number.
    double big[1] = {1.0};
    auto hugeOwner = InstanceWith(0x80000000u, 0x80000000u);
    EffectInstance& huge = *hugeOwner;
    ApplyPeakScaling(SampleBlock{1, big, nullptr}, 1, huge);
    EXPECT_EQ(huge.GainL, 2147483648.0 * 0.01);
    EXPECT_GT(big[0], 0.0);
}

// Peaks so small that target / peak overflows: the block is left as it is
// (no infinities, no NaN from zeros), and the first ordinary sample after it
// sets the gain as usual.
TEST(PeakScaler, AGainThatIsNotFiniteLeavesTheBlockAsTheZeroPeakDoes) {
    const double smallest = std::numeric_limits<double>::denorm_min();
    for (double tiny : {smallest, 1e-310, 4e-309}) {
        for (uint32_t target : {80u, 200u}) {
            auto e = InstanceWith(target, target);
            double left[3] = {tiny, 0.0, -tiny}, right[3] = {0.0, tiny, 0.0};
            ApplyPeakScaling(SampleBlock{3, left, right}, 3, *e);
            EXPECT_EQ(e->GainL, 1.0) << tiny << " at " << target;
            EXPECT_EQ(e->GainR, 1.0) << tiny << " at " << target;
            EXPECT_EQ(left[0], tiny);
            EXPECT_EQ(left[1], 0.0);
            EXPECT_EQ(right[1], tiny);
            double next[2] = {0.5, 0.25};
            ApplyPeakScaling(SampleBlock{2, next, nullptr}, 2, *e);
            EXPECT_DOUBLE_EQ(next[0], target * 0.01) << tiny << " at " << target;
        }
    }
}

TEST(PeakScaler, LeftAndRightGainsKeepTheirOwnOrderOfOperations) {
    double left[1] = {0.017}, right[1] = {-0.017};
    auto eOwner = InstanceWith(3, 3);
    EffectInstance& e = *eOwner;
    ApplyPeakScaling(SampleBlock{1, left, right}, 1, e);
    EXPECT_EQ(Bits(e.GainL), Bits(1.764705882352941));
    EXPECT_EQ(Bits(e.GainR), Bits(1.7647058823529411));
    EXPECT_NE(Bits(e.GainL), Bits(e.GainR));
}

TEST(PeakScaler, OneChannelBlockLeavesTheRightPeakButRecomputesItsGain) {
    double left[1] = {0.5};
    auto eOwner = InstanceWith(80, 40, 0.0, 0.25);
    EffectInstance& e = *eOwner;
    ApplyPeakScaling(SampleBlock{1, left, nullptr}, 1, e);
    EXPECT_EQ(e.PeakR, 0.25);
    EXPECT_EQ(e.GainR, (0.01 / 0.25) * 40.0);
}

TEST(PeakScaler, SilenceStaysSilentAndNanNeverBecomesThePeak) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double left[3] = {0.0, -0.0, nan};
    auto eOwner = InstanceWith(80, 80);
    EffectInstance& e = *eOwner;
    ApplyPeakScaling(SampleBlock{3, left, nullptr}, 3, e);
    EXPECT_EQ(e.PeakL, 0.0);
    EXPECT_EQ(e.GainL, 1.0);
    EXPECT_EQ(Bits(left[0]), Bits(0.0));
    EXPECT_EQ(Bits(left[1]), Bits(-0.0));
    EXPECT_TRUE(std::isnan(left[2]));

    double more[2] = {nan, 0.5};
    ApplyPeakScaling(SampleBlock{2, more, nullptr}, 2, e);
    EXPECT_EQ(e.PeakL, 0.5);
    EXPECT_TRUE(std::isnan(more[0]));
}

TEST(PeakScaler, SamplesBeyondDeliveredAreNotTouched) {
    double left[4] = {0.5, 0.25, 0.9, 0.9};
    auto eOwner = InstanceWith(80, 80);
    EffectInstance& e = *eOwner;
    ApplyPeakScaling(SampleBlock{4, left, nullptr}, 2, e);
    EXPECT_EQ(e.PeakL, 0.5);
    EXPECT_EQ(left[2], 0.9);
    EXPECT_EQ(left[3], 0.9);
}

// Random samples salted with every special value, at magnitudes that exercise
// each lane and the tail of the vector loops.
std::vector<double> SpecialNoise(std::mt19937_64& rng, uint32_t n) {
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               0.0,
                               -0.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min(),
                               -4.9e-320,
                               std::numeric_limits<double>::min()};
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 40);
    std::vector<double> v(n);
    for (double& x : v) {
        const int k = pick(rng);
        x = k < static_cast<int>(std::size(specials)) && k % 3 == 0 ? specials[k] : uniform(rng) * (k % 5 + 1) * 0.2;
    }
    return v;
}

TEST(PeakScaler, EveryKernelMatchesTheDefinitionBitForBit) {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (uint32_t n : {127u, 128u, 129u, 1000u, 2047u}) lengths.push_back(n);
    for (uint32_t n = 4090; n <= 4096; ++n) lengths.push_back(n);

    std::mt19937_64 rng(20261222);
    for (const ChannelKernels* kernels : AllKernels()) {
        for (uint32_t n : lengths) {
            for (bool stereo : {false, true}) {
                // Every start alignment of the vector kernels, across the lengths.
                const uint32_t leftOffset = n % 4, rightOffset = (n / 4 + 1) % 4;
                std::vector<double> left = SpecialNoise(rng, n + 3), right = SpecialNoise(rng, n + 3);
                // Silence as often as not, so the zero-peak rule is hit both ways,
                // and targets beyond 2^31 now and then.
                const double startPeak = n % 2 == 0 ? 0.0 : 0.3;
                const uint32_t targL = n % 7 == 0 ? 0xFFFFFFFFu : n % 201, targR = n % 3 == 0 ? 200u : 3u;
                ScalerState ref{targL, targR, 0, 0, startPeak, startPeak / 2};
                auto eOwner = InstanceWith(targL, targR, startPeak, startPeak / 2);
                EffectInstance& e = *eOwner;
                std::vector<double> refLeft = left, refRight = right;
                ReferenceScaling(refLeft.data() + leftOffset, stereo ? refRight.data() + rightOffset : nullptr, n, ref);
                ApplyPeakScaling(
                    SampleBlock{n, left.data() + leftOffset, stereo ? right.data() + rightOffset : nullptr}, n, e,
                    *kernels);

                SCOPED_TRACE(testing::Message() << kernels->name << " n=" << n << " stereo=" << stereo);
                ASSERT_EQ(Bits(e.PeakL), Bits(ref.peakL));
                ASSERT_EQ(Bits(e.PeakR), Bits(ref.peakR));
                ASSERT_EQ(Bits(e.GainL), Bits(ref.gainL));
                ASSERT_EQ(Bits(e.GainR), Bits(ref.gainR));
                for (uint32_t i = 0; i < n + 3; ++i) {  // the samples around the block included
                    ASSERT_EQ(Bits(left[i]), Bits(refLeft[i])) << "left " << i;
                    ASSERT_EQ(Bits(right[i]), Bits(refRight[i])) << "right " << i;
                }
            }
        }
    }
}

// A host may hand one buffer as both channels: both peaks are of the samples
// as delivered, and each sample is scaled by both gains.
TEST(PeakScaler, OneBufferAsBothChannels) {
    for (const ChannelKernels* kernels : AllKernels()) {
        for (uint32_t n : {4u, 37u, 4096u}) {
            std::vector<double> shared(n, 0.25), reference;
            shared[0] = 0.5;
            reference = shared;
            ScalerState ref;
            ReferenceScaling(reference.data(), reference.data(), n, ref);
            auto e = InstanceWith(80, 80);
            ApplyPeakScaling(SampleBlock{n, shared.data(), shared.data()}, n, *e, *kernels);
            SCOPED_TRACE(testing::Message() << kernels->name << " n=" << n);
            EXPECT_EQ(e->PeakR, 0.5);
            EXPECT_NEAR(shared[0], 1.28, 1e-15);
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(Bits(shared[i]), Bits(reference[i])) << i;
        }
    }
}

// A plug-in host's floats, salted with the floats' own special values.
std::vector<float> SpecialFloatNoise(std::mt19937_64& rng, uint32_t n) {
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              0.0f,
                              -0.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max()};
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 40);
    std::vector<float> v(n);
    for (float& x : v) {
        const int k = pick(rng);
        x = k < static_cast<int>(std::size(specials)) && k % 3 == 0
                ? specials[k]
                : uniform(rng) * static_cast<float>(k % 5 + 1) * 0.2f;
    }
    return v;
}

uint32_t FloatBits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The largest magnitude of floats as a double, NaN ignored.
double LargestMagnitude(const float* samples, uint32_t n) {
    double largest = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        if (std::fabs(static_cast<double>(samples[i])) > largest) largest = std::fabs(static_cast<double>(samples[i]));
    return largest;
}

// The float pass of the plug-in adapters against the scaler itself on the
// same samples widened to doubles, the result narrowed: peaks, gains and
// every output bit, in place and between buffers, with the samples around
// the block untouched; with a peak the block raises (a fresh one), and with a
// settled one (the left at exactly the block's largest magnitude, the right
// above it, over finite samples), where buffers apart take the single pass.
TEST(PeakScaler, FloatPassMatchesTheScalerOnWidenedSamples) {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (uint32_t n : {127u, 128u, 129u, 1000u, 2047u}) lengths.push_back(n);
    for (uint32_t n = 4090; n <= 4096; ++n) lengths.push_back(n);

    std::mt19937_64 rng(20261224);
    for (const ChannelKernels* kernels : AllKernels()) {
        for (uint32_t n : lengths) {
            for (uint16_t channels : {1, 2}) {
                for (const auto& [inPlace, settled] : {std::pair{false, false}, std::pair{true, false},
                                                       std::pair{false, true}, std::pair{true, true}}) {
                    const uint32_t offset[2] = {n % 8, (n / 8 + 3) % 8};  // every alignment, across the lengths
                    std::vector<float> in[2] = {SpecialFloatNoise(rng, n + 8), SpecialFloatNoise(rng, n + 8)};
                    std::vector<float> out[2] = {SpecialFloatNoise(rng, n + 8), SpecialFloatNoise(rng, n + 8)};
                    if (settled) {
                        for (auto& channel : in)
                            for (float& x : channel)
                                if (std::isinf(x) || std::fabs(x) > 1.0f) x = x < 0 ? -0.75f : 0.75f;
                    }
                    if (inPlace) out[0] = in[0], out[1] = in[1];
                    const std::vector<float> outBefore[2] = {out[0], out[1]};
                    // Silence as often as not, a starting peak above some of
                    // the block's samples, targets beyond 2^31 now and then.
                    const double freshPeak = n % 2 == 0 ? 0.0 : 0.3;
                    const double startL = settled ? LargestMagnitude(in[0].data() + offset[0], n) : freshPeak;
                    const double startR =
                        settled ? 2.0 * LargestMagnitude(in[1].data() + offset[1], n) + 0.125 : freshPeak / 2;
                    const uint32_t targL = n % 7 == 0 ? 0xFFFFFFFFu : n % 201, targR = n % 3 == 0 ? 200u : 3u;

                    auto reference = InstanceWith(targL, targR, startL, startR);
                    std::vector<double> wide[2];
                    for (int c = 0; c < 2; ++c)
                        for (uint32_t i = 0; i < n; ++i) wide[c].push_back(in[c][offset[c] + i]);
                    if (n != 0)
                        ApplyPeakScaling(SampleBlock{n, wide[0].data(), channels == 2 ? wide[1].data() : nullptr}, n,
                                         *reference, targeton::kPlainKernels);

                    auto e = InstanceWith(targL, targR, startL, startR);
                    const float* inputs[2] = {(inPlace ? out[0] : in[0]).data() + offset[0],
                                              (inPlace ? out[1] : in[1]).data() + offset[1]};
                    float* outputs[2] = {out[0].data() + offset[0], out[1].data() + offset[1]};
                    if (n != 0) targeton::ApplyPeakScalingToFloats(inputs, outputs, channels, n, *e, *kernels);

                    SCOPED_TRACE(testing::Message()
                                 << kernels->name << " n=" << n << " channels=" << channels << " in place=" << inPlace
                                 << " settled=" << settled);
                    if (settled) {
                        ASSERT_EQ(e->PeakL, startL);
                    }
                    ASSERT_EQ(Bits(e->PeakL), Bits(reference->PeakL));
                    ASSERT_EQ(Bits(e->PeakR), Bits(reference->PeakR));
                    ASSERT_EQ(Bits(e->GainL), Bits(reference->GainL));
                    ASSERT_EQ(Bits(e->GainR), Bits(reference->GainR));
                    for (int c = 0; c < 2; ++c) {
                        for (uint32_t i = 0; i < n + 8; ++i) {
                            const bool inBlock = c < channels && i >= offset[c] && i < offset[c] + n;
                            const float expected =
                                inBlock ? static_cast<float>(wide[c][i - offset[c]]) : outBefore[c][i];
                            ASSERT_EQ(FloatBits(out[c][i]), FloatBits(expected)) << "channel " << c << " index " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(PeakScaler, SelectedKernelsAreTheBestTheCpuRuns) {
    const ChannelKernels* best = targeton::Avx512Kernels();
    if (best == nullptr) best = targeton::Avx2Kernels();
    if (best == nullptr) best = targeton::Sse2Kernels();
    if (best == nullptr) best = &targeton::kPlainKernels;
    EXPECT_STREQ(targeton::SelectedKernels().name, best->name);
    std::printf("selected kernels: %s\n", targeton::SelectedKernels().name);
}

}  // namespace
