// --gain fixed through the reference host: one gain per channel for the
// whole file, the plug-in primed with the file's peaks. What it writes is
// held against the library itself: the running effect given a file that
// begins with a frame of those peaks gives the same samples after it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "host_in_dir.h"

namespace {

// The host reading `input` through a pipe.
Result Piped(const TempDir& dir, const std::string& input, const std::string& arguments) {
    return RunCommand("cd '" + dir.Path().string() + "' && cat " + input + " | " TARGETON_HOST_PATH " " + arguments);
}

class HostGain : public testing::Test {
protected:
    // A fade-in over 3.5 blocks of 4096 frames, its peak near the end on the
    // left; the right channel silent. The peaks as the file holds them.
    void SetUp() override {
        const size_t frames = 14000;
        for (size_t i = 0; i < frames; ++i) {
            samples.push_back(0.6 * (static_cast<double>(i) / frames) * std::sin(static_cast<double>(i) * 0.03));
            samples.push_back(0.0);
        }
        WriteDoubles(dir.File("fade.wav"), 2, samples);
        for (size_t i = 0; i < samples.size(); i += 2) peak = std::max(peak, std::fabs(samples[i]));
    }
    TempDir dir;
    std::vector<double> samples;
    double peak = 0;
};

TEST_F(HostGain, FixedIsTheLibrarysRunningEffectPrimedWithTheFilesPeaks) {
    // The reference: the running effect over the peaks' frame, then the file.
    std::vector<double> primedSamples = {peak, 0.0};
    primedSamples.insert(primedSamples.end(), samples.begin(), samples.end());
    WriteDoubles(dir.File("primed.wav"), 2, primedSamples);
    for (const std::string targets : {"-T 90", "-l 70 -r 120", "--lock -l 50"}) {
        SCOPED_TRACE(targets);
        const Result reference = Host(dir, "process primed.wav reference.wav -q " + targets);
        ASSERT_EQ(reference.status, 0) << reference.output;
        const Result fixed = Host(dir, "process fade.wav fixed.wav --gain fixed " + targets);
        ASSERT_EQ(fixed.status, 0) << fixed.output;
        EXPECT_NE(fixed.output.find(", fixed gain"), std::string::npos) << fixed.output;
        const Sound expected = ReadSound(dir.File("reference.wav")), got = ReadSound(dir.File("fixed.wav"));
        ASSERT_EQ(got.samples.size() + 2, expected.samples.size());
        for (size_t i = 0; i < got.samples.size(); ++i)
            ASSERT_EQ(got.samples[i], expected.samples[i + 2]) << "sample " << i;  // bit for bit
        // A fade keeps its shape: one gain from the first sample to the last;
        // the silent channel stays silent.
        const double gain = got.samples[2 * 13999] / samples[2 * 13999];
        for (size_t i = 0; i < got.samples.size(); i += 2) {
            if (samples[i] != 0) {
                ASSERT_NEAR(got.samples[i] / samples[i], gain, 1e-12) << "frame " << i / 2;
            }
            ASSERT_EQ(got.samples[i + 1], 0.0);
        }
    }
}

// --same-gain: one gain for both channels, from the larger peak, so that
// the balance is kept bit for bit: each channel went through an instance of
// its own, as the library's mono stream primed with that peak gives it.
TEST_F(HostGain, SameGainKeepsTheBalanceAsTheLibrarysMonoStreamGivesIt) {
    std::vector<double> balanced, left = {peak};
    for (size_t i = 0; i < samples.size(); i += 2) {
        balanced.push_back(samples[i]);
        balanced.push_back(0.5 * samples[i]);  // half the left, exactly
        left.push_back(samples[i]);
    }
    WriteDoubles(dir.File("balanced.wav"), 2, balanced);
    WriteDoubles(dir.File("left-primed.wav"), 1, left);
    const Result same = Host(dir, "process balanced.wav same.wav --gain fixed --same-gain -T 90");
    ASSERT_EQ(same.status, 0) << same.output;
    EXPECT_NE(same.output.find(", one fixed gain for both"), std::string::npos) << same.output;
    ASSERT_EQ(Host(dir, "process left-primed.wav mono.wav -q -T 90").status, 0);
    const Sound got = ReadSound(dir.File("same.wav")), mono = ReadSound(dir.File("mono.wav"));
    ASSERT_EQ(got.samples.size(), 2 * (mono.samples.size() - 1));
    for (size_t f = 0; f + 1 < mono.samples.size(); ++f) {
        ASSERT_EQ(got.samples[2 * f], mono.samples[f + 1]) << "frame " << f;
        ASSERT_EQ(got.samples[2 * f + 1], 0.5 * got.samples[2 * f]) << "frame " << f;
    }
    // Refused where it cannot hold: without a fixed gain, and with targets apart.
    const Result running = Host(dir, "process balanced.wav x.wav --same-gain");
    EXPECT_EQ(running.status, 2);
    EXPECT_NE(running.output.find("--same-gain needs --gain fixed"), std::string::npos) << running.output;
    const Result apart = Host(dir, "process balanced.wav x.wav --gain fixed --same-gain -l 80 -r 70");
    EXPECT_EQ(apart.status, 2);
    EXPECT_NE(apart.output.find("their targets must be equal"), std::string::npos) << apart.output;
    EXPECT_EQ(Host(dir, "process balanced.wav locked.wav --gain fixed --same-gain --lock -l 90 -q").status, 0);
}

// The first pass reads what the second reads: standard input is kept whole
// and gives the file's bytes; FLAC is read twice through its decoder.
TEST_F(HostGain, FixedFromAPipeAndThroughEachDecoderIsTheFilesOwn) {
    ASSERT_EQ(Host(dir, "process fade.wav fixed.flac --gain fixed -q").status, 0);
    const Result piped = Piped(dir, "fade.wav", "process - piped.flac --gain fixed -q");
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(ReadSound(dir.File("piped.flac")).samples, ReadSound(dir.File("fixed.flac")).samples);
    ASSERT_EQ(Host(dir, "process fixed.flac twice.flac --gain fixed -q --no-metadata").status, 0);
    const Result again = Piped(dir, "fixed.flac", "process - twice-piped.flac --gain fixed -q --no-metadata");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(ReadSound(dir.File("twice-piped.flac")).samples, ReadSound(dir.File("twice.flac")).samples);
    // Bypassed, there is no gain to fix: the sound as it was.
    ASSERT_EQ(Host(dir, "process fade.wav bypassed.wav --gain fixed --bypass -q").status, 0);
    EXPECT_EQ(ReadSound(dir.File("bypassed.wav")).samples, samples);
    EXPECT_EQ(Host(dir, "process fade.wav x.wav --gain steady").status, 2);
    // The report says which.
    for (const std::string mode : {"running", "fixed"}) {
        const Result run = Host(dir, "analyze fade.wav --json - -q --gain " + mode);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("\"gain\": \"" + mode + "\""), std::string::npos) << run.output;
    }
}

// A long FLAC file is measured in pieces side by side: a peak on either
// side of a piece's edge is found as reading it whole finds it (standard
// input is read whole).
TEST(HostGainPieces, AFlacMeasuredInPiecesHasTheWholeFilesPeaks) {
    TempDir dir;
    const size_t frames = (size_t{1} << 21) + 4097;  // past the length worth splitting
    std::vector<double> noise(2 * frames);
    uint32_t seed = 1;
    for (double& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = 0.05 * (static_cast<double>(seed >> 8) / (1u << 24) - 0.5);
    }
    for (const size_t pieces : {2, 3, 4}) {
        for (const long side : {-1L, 0L}) {
            const size_t at = frames / pieces + static_cast<size_t>(side);  // where a piece begins, or before it
            SCOPED_TRACE(std::to_string(pieces) + " pieces, the peak at frame " + std::to_string(at));
            std::vector<double> samples = noise;
            samples[2 * at] = 0.75;
            samples[2 * at + 1] = -0.5;
            SF_INFO info{0, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, 0};
            SNDFILE* f = sf_open(dir.File("long.flac").c_str(), SFM_WRITE, &info);
            ASSERT_NE(f, nullptr);
            sf_writef_double(f, samples.data(), static_cast<sf_count_t>(frames));
            sf_close(f);
            const Result file = Host(dir, "process long.flac file.wav --gain fixed -q -T 90");
            ASSERT_EQ(file.status, 0) << file.output;
            const Result piped = Piped(dir, "long.flac", "process - piped.wav --gain fixed -q -T 90");
            ASSERT_EQ(piped.status, 0) << piped.output;
            const Sound a = ReadSound(dir.File("file.wav")), b = ReadSound(dir.File("piped.wav"));
            ASSERT_EQ(a.samples, b.samples);
            EXPECT_NEAR(a.At(at, 0), 0.9, 1e-4);
        }
    }
}

}  // namespace
