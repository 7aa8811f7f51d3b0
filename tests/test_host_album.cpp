// --album through the reference host: the inputs of a directory are one
// album. Running, its tracks are one stream through one instance, so the
// output is what the library gives the tracks played one after the other;
// fixed, every track is primed with the album's peak, so the output is the
// library's running effect after a frame of that peak. Both are held against
// the library, through the host's single-file paths (whose fixed gain
// test_host_gain.cpp holds against the library).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "host_in_dir.h"
#include "report_schema.h"

namespace {

// A tone of `frames` frames at `left` and `right` peaks, with a fade-in.
std::vector<double> Tone(size_t frames, double left, double right, double period = 0.05) {
    std::vector<double> s;
    for (size_t i = 0; i < frames; ++i) {
        const double shape = std::min(1.0, 4.0 * static_cast<double>(i) / frames) * std::sin(i * period);
        s.push_back(left * shape);
        s.push_back(right * shape);
    }
    return s;
}

std::vector<double> Joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double Peak(const std::vector<double>& s, size_t channel) {
    double peak = 0;
    for (size_t i = channel; i < s.size(); i += 2) peak = std::max(peak, std::fabs(s[i]));
    return peak;
}

class HostAlbum : public testing::Test {
protected:
    // Album "live": a quiet track of exactly two blocks, a loud one, and a
    // quiet one after it (whose own gain would be larger than the album's).
    void SetUp() override {
        std::filesystem::create_directories(dir.File("live"));
        std::filesystem::create_directories(dir.File("other"));
        tracks = {Tone(8192, 0.2, 0.1), Tone(6000, 0.9, 0.5, 0.2), Tone(5000, 0.3, 0.3)};
        for (size_t t = 0; t < tracks.size(); ++t) WriteDoubles(dir.File(Name(t)), 2, tracks[t]);
    }
    static std::string Name(size_t t) { return "live/0" + std::to_string(t + 1) + ".wav"; }
    std::string Tracks() const { return Name(0) + " " + Name(1) + " " + Name(2); }
    TempDir dir;
    std::vector<std::vector<double>> tracks;
};

TEST_F(HostAlbum, RunningIsOneStreamThroughTheTracks) {
    // The reference: the album's sound as one file through the running effect.
    // (The first track is whole blocks, so the blocks fall where they do in it.)
    WriteDoubles(dir.File("joined.wav"), 2, Joined(Joined(tracks[0], tracks[1]), tracks[2]));
    for (const std::string targets : {"-T 90", "-l 70 -r 120"}) {
        SCOPED_TRACE(targets);
        ASSERT_EQ(Host(dir, "process joined.wav joined-out.wav -q " + targets).status, 0);
        const Result album = Host(dir, "process " + Tracks() + " -o out --album -j 3 " + targets);
        ASSERT_EQ(album.status, 0) << album.output;
        const Sound joined = ReadSound(dir.File("joined-out.wav"));
        size_t at = 0;
        for (size_t t = 0; t < tracks.size(); ++t) {
            const Sound got = ReadSound(dir.File("out/0" + std::to_string(t + 1) + ".wav"));
            ASSERT_EQ(got.samples.size(), tracks[t].size());
            for (size_t i = 0; i < got.samples.size(); ++i)
                ASSERT_EQ(got.samples[i], joined.samples[at + i]) << "track " << t << " sample " << i;
            at += got.samples.size();
        }
        // The last track alone would get a gain of its own, above the album's.
        ASSERT_EQ(Host(dir, "process " + Name(2) + " alone.wav -q " + targets).status, 0);
        EXPECT_GT(ReadSound(dir.File("alone.wav")).Peak(0), 1.5 * ReadSound(dir.File("out/03.wav")).Peak(0));
        // The summary: each track in order, then the album.
        const size_t first = album.output.find(Name(0) + " ->"), second = album.output.find(Name(1) + " ->"),
                     third = album.output.find(Name(2) + " ->"), line = album.output.find("album live (live): 3 of 3");
        ASSERT_NE(line, std::string::npos) << album.output;
        EXPECT_TRUE(first < second && second < third && third < line) << album.output;
        EXPECT_NE(album.output.find("one running gain carried from track to track"), std::string::npos);
    }
}

// A 5.1 album: every pair's stream carries its running peaks into the next
// track, not the front pair's alone.
TEST_F(HostAlbum, RunningCarriesEveryPairOfASurroundAlbum) {
    const auto surround = [](size_t frames, double level) {
        std::vector<double> s;
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < 6; ++c) s.push_back(level * (0.3 + 0.1 * c) * std::sin(0.01 * (c + 1) * i));
        return s;
    };
    const std::vector<double> loud = surround(8192, 2.0), quiet = surround(5000, 0.5);
    std::filesystem::create_directories(dir.File("film"));
    WriteDoubles(dir.File("film/1.wav"), 6, loud);
    WriteDoubles(dir.File("film/2.wav"), 6, quiet);
    WriteDoubles(dir.File("joined.wav"), 6, Joined(loud, quiet));
    ASSERT_EQ(Host(dir, "process joined.wav joined-out.wav -q -T 90").status, 0);
    const Result album = Host(dir, "process film/1.wav film/2.wav -o out --album -q -T 90");
    ASSERT_EQ(album.status, 0) << album.output;
    const Sound joined = ReadSound(dir.File("joined-out.wav")), second = ReadSound(dir.File("out/2.wav"));
    ASSERT_EQ(second.channels, 6);
    ASSERT_EQ(second.samples.size(), quiet.size());
    for (size_t i = 0; i < second.samples.size(); ++i)
        ASSERT_EQ(second.samples[i], joined.samples[loud.size() + i]) << "sample " << i << " (channel " << i % 6 << ")";
}

TEST_F(HostAlbum, FixedPrimesEveryTrackWithTheAlbumsPeak) {
    const double left = std::max({Peak(tracks[0], 0), Peak(tracks[1], 0), Peak(tracks[2], 0)});
    const double right = std::max({Peak(tracks[0], 1), Peak(tracks[1], 1), Peak(tracks[2], 1)});
    struct Case {
        std::string options;
        double primeLeft, primeRight;
    };
    for (const Case& c : {Case{"--gain fixed -T 90", left, right},
                          Case{"--gain fixed -l 60 -r 95", left, right},
                          Case{"--gain fixed --same-gain -T 90", left, left}}) {
        SCOPED_TRACE(c.options);
        const Result album = Host(dir, "process " + Tracks() + " -o out --album -j 3 --json r.json " + c.options);
        ASSERT_EQ(album.status, 0) << album.output;
        for (size_t t = 0; t < tracks.size(); ++t) {
            // The reference: the track after a frame of the album's peaks, by
            // itself with a fixed gain (its peaks are then the album's).
            WriteDoubles(dir.File("primed.wav"), 2, Joined({c.primeLeft, c.primeRight}, tracks[t]));
            ASSERT_EQ(Host(dir, "process primed.wav reference.wav -q " + c.options).status, 0);
            const Sound expected = ReadSound(dir.File("reference.wav"));
            const Sound got = ReadSound(dir.File("out/0" + std::to_string(t + 1) + ".wav"));
            ASSERT_EQ(got.samples.size() + 2, expected.samples.size());
            for (size_t i = 0; i < got.samples.size(); ++i)
                ASSERT_EQ(got.samples[i], expected.samples[i + 2]) << "track " << t << " sample " << i;
        }
        // The report names the album, its tracks, peak and gain.
        const Result report = RunCommand("python3 -c \"import json; d=json.load(open('" + dir.File("r.json") +
                                         "')); a=d['albums'][0]; print(d['schemaVersion'], a['name'], a['gain'], "
                                         "len(a['tracks']), a['processed'], '%.17g' % a['channels'][0]['peak'], "
                                         "d['files'][2]['album']['name'])\"");
        char expected[200];
        std::snprintf(expected, sizeof expected, "7 live fixed 3 3 %.17g live\n", left);
        EXPECT_EQ(report.output, std::string(expected));
        ExpectValidReport(ReadBytes(dir.File("r.json")), c.options);
    }
}

// An album that cannot be one is refused before any of it is written; the
// other albums go on.
TEST_F(HostAlbum, AnAlbumThatCannotHoldIsRefusedWhole) {
    WriteDoubles(dir.File("other/mono.wav"), 1, std::vector<double>(3000, 0.25));
    WriteDoubles(dir.File("other/stereo.wav"), 2, Tone(3000, 0.5, 0.5));
    const std::string mixed = Tracks() + " other/stereo.wav other/mono.wav";
    struct Case {
        std::string options, says;
        bool otherWritten;
    };
    for (const Case& c : {Case{"", "other/mono.wav has 1 channel where its first track, other/stereo.wav, has 2", false},
                          Case{"--gain fixed", "the album's peak is taken channel by channel", false},
                          Case{"--gain fixed --same-gain", "", true}}) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove_all(dir.File("out"));
        const Result run =
            Host(dir, "process " + mixed + " -o out --album -q --json r.json --json-lines r.jsonl " + c.options);
        ExpectValidReport(ReadBytes(dir.File("r.json")), c.options);
        PendingReports::AddLines(ReadBytes(dir.File("r.jsonl")), c.options);
        std::filesystem::remove(dir.File("r.jsonl"));
        EXPECT_EQ(run.status, c.otherWritten ? 0 : 1) << run.output;
        if (!c.says.empty()) {
            EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        }
        EXPECT_TRUE(std::filesystem::exists(dir.File("out/01.wav")));
        EXPECT_EQ(std::filesystem::exists(dir.File("out/stereo.wav")), c.otherWritten);
        EXPECT_EQ(std::filesystem::exists(dir.File("out/mono.wav")), c.otherWritten);
    }
    // A damaged track stops a running album there: the peak it carried would
    // be of sound no output holds.
    std::filesystem::remove_all(dir.File("out"));
    {
        std::FILE* f = std::fopen(dir.File("live/02.wav").c_str(), "r+b");
        std::fseek(f, 60, SEEK_SET);
        std::fputs("a damaged track", f);
        std::fclose(f);
        std::filesystem::resize_file(dir.File("live/02.wav"), 200);
    }
    const Result damaged = Host(dir, "process " + Tracks() + " -o out --album -q");
    EXPECT_EQ(damaged.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/01.wav"))) << damaged.output;  // refused before: it is cut short
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/03.wav")));
    // Standard input lies in no directory.
    const Result piped = Host(dir, "process - out.wav --album < " + Name(0));
    EXPECT_EQ(piped.status, 2);
    EXPECT_NE(piped.output.find("--album: -: standard input lies in no directory"), std::string::npos) << piped.output;
}

// A running album's skipped track still carries its peak into the next.
TEST_F(HostAlbum, ASkippedTrackOfARunningAlbumStillCarriesItsPeak) {
    ASSERT_EQ(Host(dir, "process " + Tracks() + " -o full --album -q").status, 0);
    std::filesystem::create_directories(dir.File("out"));
    std::filesystem::copy_file(dir.File("full/02.wav"), dir.File("out/02.wav"));
    const Result rerun = Host(dir, "process " + Tracks() + " -o out --album -q --skip-existing");
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    EXPECT_EQ(ReadSound(dir.File("out/03.wav")).samples, ReadSound(dir.File("full/03.wav")).samples);
}

}  // namespace
