// The report says exactly what happened: every report valid against
// docs/report.schema.json, its figures those of the files (the output read
// back with libsndfile), and the warnings that matter on stderr with -q too.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report_schema.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;

// A sound file read to its end (a lossy file's header may not know its
// length), each channel's peak as any reader of it sees it.
struct Decoded {
    int channels = 0, format = 0;
    std::vector<double> samples;  // interleaved
    size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
    double At(size_t frame, int c) const { return samples[frame * static_cast<size_t>(channels) + c]; }
    double Peak(int c) const {
        double peak = 0;
        for (size_t f = 0; f < Frames(); ++f) peak = std::max(peak, std::fabs(At(f, c)));
        return peak;
    }
};

Decoded Decode(const std::string& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
    Decoded d;
    if (!f) return d;
    d.channels = info.channels;
    d.format = info.format;
    std::vector<double> buffer(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_double(f, buffer.data(), 4096)) > 0;)
        d.samples.insert(d.samples.end(), buffer.begin(), buffer.begin() + n * info.channels);
    sf_close(f);
    return d;
}

void WriteSamples(const std::string& file, int channels, const std::vector<double>& interleaved, int format,
                  int rate = 44100) {
    SF_INFO info{0, rate, channels, format, 0, 0};
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << file;
    sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
    sf_close(f);
}

// A run of the host in `dir`: exit status, stdout, stderr, and the report
// (from `reportFile` in the directory, or stdout for "-"), validated.
struct HostRun {
    int status = -1;
    std::string out, err;
    json report;
};

HostRun Host(const TempDir& dir, const std::string& arguments, const std::string& reportFile = "report.json",
         const std::string& redirect = "") {
    HostRun run;
    const std::string script = "cd '" + dir.Path().string() + "' || exit 99\n" TARGETON_HOST_PATH " " + arguments +
                               (reportFile.empty() ? "" : " --json " + reportFile) + " " + redirect + "\n";
    const Result r = RunScript(script, dir.File("run.sh"), dir.File("stderr.txt"));
    run.status = r.status;
    run.out = r.output;
    run.err = ReadBytes(dir.File("stderr.txt"));
    if (reportFile.empty()) return run;
    const std::string text = reportFile == "-" ? run.out : ReadBytes(dir.File(reportFile));
    run.report = json::parse(text, nullptr, false);
    EXPECT_FALSE(run.report.is_discarded()) << arguments << "\n" << text << run.err;
    ExpectValidReport(text, arguments);
    return run;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

// Every channel's outputPeak is the peak of the output file as libsndfile
// reads it back (decoded, for a lossy one), and the output's other fields
// are the file's.
void ExpectFiguresOfTheFile(const json& file, const std::string& path) {
    const Decoded d = Decode(path);
    ASSERT_EQ(d.channels, file["input"]["channels"].get<int>()) << path;
    const json& output = file["output"];
    EXPECT_EQ(output["channels"], d.channels);
    EXPECT_EQ(output["frames"], file["input"]["frames"]);
    for (int c = 0; c < d.channels; ++c) {
        const json& ch = file["channels"][c];
        ASSERT_TRUE(ch["outputPeak"].is_number()) << path << ": " << ch.dump();
        EXPECT_NEAR(ch["outputPeak"].get<double>(), d.Peak(c), 1e-12) << path << " channel " << c;
    }
}

class HostReport : public testing::Test {
protected:
    void SetUp() override {
        WriteTone(dir.File("stereo.wav"), 2, {0.2, 0.5}, 30000);
        WriteTone(dir.File("stereo32.wav"), 2, {0.2, 0.5}, 30000, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
        WriteTone(dir.File("mono.wav"), 1, {0.5}, 10000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        // Faded out over its last 0.1 s: libsndfile's Opus encoder ends a
        // tone cut short with a burst (its last frame decodes to twice the
        // level), which the report would show, rightly, but not as a codec's
        // ordinary error.
        std::vector<double> tone;
        for (int i = 0; i < 48000; ++i)
            for (int c = 0; c < 2; ++c)
                tone.push_back((c == 0 ? 0.5 : 0.25) * std::sin(i * 0.05 + c) * std::min(1.0, (48000 - i) / 4800.0));
        WriteSamples(dir.File("tone48.wav"), 2, tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000);
        WriteNotSound(dir.File("three.wav"));  // a file that fails: more channels are processed now
    }
    TempDir dir;
};

// -l 150: the effect peaks at 1.5; an integer output clips exactly the
// samples beyond full scale (those the double output holds above 1.0), holds
// full scale there, and the report says what the file holds, with a warning
// that names the target that avoids it; a float or double output holds 1.5.
TEST_F(HostReport, ClippingByIntegerFormatsIsWhatTheFileHolds) {
    // What the effect gives at 150 %, exactly: a double output of each input.
    std::map<std::string, Decoded> exactOf;
    for (const char* input : {"stereo.wav", "stereo32.wav"}) {
        const HostRun reference = Host(dir, std::string("process ") + input + " double.wav --format double -l 150 -q");
        ASSERT_EQ(reference.status, 0) << reference.err;
        exactOf[input] = Decode(dir.File("double.wav"));
        const json& ref = reference.report["files"][0];
        EXPECT_EQ(ref["channels"][0]["clipped"], 0) << "a double output clips nothing";
        EXPECT_NEAR(ref["channels"][0]["outputPeak"].get<double>(), 1.5, 1e-9);
        EXPECT_TRUE(ref["warnings"].empty()) << ref["warnings"].dump();
        EXPECT_EQ(reference.err, "");
        ExpectFiguresOfTheFile(ref, dir.File("double.wav"));
    }

    struct Case {
        const char* input;
        const char* output;
        const char* arguments;
        const char* sampleFormat;
        bool integer;
    } cases[] = {
        {"stereo.wav", "o16.wav", "", "pcm16", true},
        {"stereo.wav", "o24.wav", "--format pcm24", "pcm24", true},
        {"stereo32.wav", "o32.wav", "", "pcm32", true},
        {"stereo.wav", "o16.flac", "", "pcm16", true},
        {"stereo.wav", "o16.aiff", "", "pcm16", true},
        {"stereo.wav", "ofloat.wav", "--format float", "float", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const HostRun run = Host(dir, std::string("process ") + c.input + " " + c.output + " -l 150 -q " + c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "") << "-q: no summary";
        const json& file = run.report["files"][0];
        EXPECT_EQ(file["output"]["sampleFormat"], c.sampleFormat);
        EXPECT_EQ(file["output"]["peaksFrom"], "samples");
        EXPECT_EQ(file["targets"], json({{"left", 150}, {"right", 80}}));
        EXPECT_EQ(file["lock"], false);
        ExpectFiguresOfTheFile(file, dir.File(c.output));
        const Decoded& exact = exactOf.at(c.input);
        int64_t beyond = 0;
        for (size_t f = 0; f < exact.Frames(); ++f) beyond += std::fabs(exact.At(f, 0)) > 1.0;
        ASSERT_GT(beyond, 1000);
        const json& left = file["channels"][0];
        EXPECT_DOUBLE_EQ(left["effectPeak"].get<double>(), exact.Peak(0));
        const Decoded held = Decode(dir.File(c.output));
        if (!c.integer) {
            EXPECT_EQ(left["clipped"], 0);
            EXPECT_NEAR(left["outputPeak"].get<double>(), 1.5, 1e-6);
            EXPECT_TRUE(file["warnings"].empty()) << file["warnings"].dump();
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(left["clipped"].get<int64_t>(), beyond);
        EXPECT_EQ(file["channels"][1]["clipped"], 0);
        EXPECT_EQ(run.report["totals"]["clipped"].get<int64_t>(), beyond);
        EXPECT_LE(left["outputPeak"].get<double>(), 1.0);
        EXPECT_GT(left["outputPeak"].get<double>(), 0.9999);
        // The clipped samples are those beyond full scale, each at full scale of its sign.
        const double top = held.Peak(0);
        int64_t atFullScale = 0;
        for (size_t f = 0; f < exact.Frames(); ++f)
            if (std::fabs(exact.At(f, 0)) > 1.0) {
                const double v = held.At(f, 0);
                atFullScale += exact.At(f, 0) > 0 ? v > 0.9999 : v == -1.0;
            }
        EXPECT_EQ(atFullScale, beyond);
        EXPECT_LE(top, 1.0);
        // The warning, on stderr with -q, and in the report.
        ASSERT_EQ(file["warnings"].size(), 1u) << file["warnings"].dump();
        const std::string warning = file["warnings"][0];
        EXPECT_EQ(warning.rfind("left: " + std::to_string(beyond) + " samples beyond full scale clipped by the " +
                                    c.sampleFormat + " format",
                                0),
                  0u)
            << warning;
        EXPECT_NE(warning.find("-l 100 or lower keeps it within full scale"), std::string::npos) << warning;
        EXPECT_EQ(run.err, std::string("targeton: warning: ") + c.output + ": " + warning + "\n");
        EXPECT_EQ(run.report["totals"]["warnings"], 1);
    }
    // The target the warning names is the largest that clips nothing.
    const HostRun at100 = Host(dir, "process stereo.wav o16.wav -l 100 -q");
    EXPECT_EQ(at100.report["files"][0]["channels"][0]["clipped"], 0);
    EXPECT_EQ(at100.err, "");
    const HostRun at101 = Host(dir, "process stereo.wav o16.wav -l 101 -q");
    EXPECT_GT(at101.report["files"][0]["channels"][0]["clipped"].get<int64_t>(), 0);
    EXPECT_NE(at101.err.find("-l 100 or lower"), std::string::npos) << at101.err;
}

// The plain summary states the peaks as the file holds them, the initial,
// largest and final gains and the warnings; stderr has the warnings once
// even where it is the same file as stdout.
TEST_F(HostReport, TheSummaryStatesTheSameFiguresAndWarnings) {
    const HostRun run = Host(dir, "process stereo.wav o.wav -l 150 -r 70");
    ASSERT_EQ(run.status, 0) << run.err;
    const json& file = run.report["files"][0];
    char peak[64];
    std::snprintf(peak, sizeof peak, "output peak %.6f (clipped: the effect's was %.6f)",
                  file["channels"][0]["outputPeak"].get<double>(), file["channels"][0]["effectPeak"].get<double>());
    EXPECT_NE(run.out.find(peak), std::string::npos) << run.out;
    std::snprintf(peak, sizeof peak, "output peak %.6f\n", file["channels"][1]["outputPeak"].get<double>());
    EXPECT_NE(run.out.find(peak), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("targets left 150 %, right 70 %"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "initial gain "), 2u) << run.out;
    EXPECT_EQ(Count(run.out, ", largest "), 2u) << run.out;
    EXPECT_EQ(Count(run.out, "final gain "), 2u) << run.out;
    EXPECT_NE(run.out.find("  warning: " + file["warnings"][0].get<std::string>() + "\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(Count(run.err, "targeton: warning: o.wav: left: "), 1u) << run.err;
    // One stream for both (a terminal, 2>&1): each warning once.
    const HostRun merged = Host(dir, "process stereo.wav o.wav -l 150", "", "2>&1");
    EXPECT_EQ(Count(merged.out, "samples beyond full scale clipped by"), 1u) << merged.out;
    EXPECT_EQ(Count(merged.out, "final gain"), 2u) << merged.out;
    // The report on stdout: the summary and the warnings on stderr, once.
    const HostRun piped = Host(dir, "process stereo.wav o.wav -l 150", "-");
    EXPECT_EQ(Count(piped.err, "samples beyond full scale clipped by"), 1u) << piped.err;
    EXPECT_EQ(piped.report["files"][0]["warnings"].size(), 1u);
    // A batch: each file's warnings, with -q too.
    const HostRun batch = Host(dir, "process stereo.wav stereo32.wav -o out -l 150 -q");
    EXPECT_EQ(batch.out, "");
    EXPECT_EQ(Count(batch.err, "targeton: warning: out/"), 2u) << batch.err;
    EXPECT_EQ(batch.report["totals"]["warnings"], 2);
}

// Every encoding the host keeps from its input: the peaks are those its file
// holds, from the samples where it holds each by itself, decoded where a
// codec's samples depend on those before (ADPCM, GSM); an extensible input's
// valid bits quantise the samples, and the peaks say so.
TEST_F(HostReport, EveryEncodingReportsWhatItsFileHolds) {
    struct Case {
        const char* input;
        int format, channels, rate;
        const char* sampleFormat;
        const char* peaksFrom;
    } cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, "pcm8", "samples"},
        {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 44100, "ulaw", "samples"},
        {"alaw.au", SF_FORMAT_AU | SF_FORMAT_ALAW, 1, 44100, "alaw", "samples"},
        {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 44100, "pcm8", "samples"},
        {"alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100, "alac16", "samples"},
        {"double.w64", SF_FORMAT_W64 | SF_FORMAT_DOUBLE, 1, 44100, "double", "samples"},
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 44100, "ima-adpcm", "decoded"},
        {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 44100, "ms-adpcm", "decoded"},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, "gsm610", "decoded"},
    };
    for (const Case& c : cases) {
        std::vector<double> samples;
        for (int i = 0; i < 20000; ++i)
            for (int k = 0; k < c.channels; ++k) samples.push_back((k == 0 ? 0.4 : 0.2) * std::sin(i * 0.05 + k));
        WriteSamples(dir.File(c.input), c.channels, samples, c.format, c.rate);
        for (const char* target : {"80", "150"}) {
            SCOPED_TRACE(std::string(c.input) + " at " + target);
            const std::string output = std::string("out-") + target + "-" + c.input;
            const HostRun run = Host(dir, std::string("process ") + c.input + " " + output + " -q -l " + target);
            ASSERT_EQ(run.status, 0) << run.err;
            const json& file = run.report["files"][0];
            EXPECT_EQ(file["input"]["sampleFormat"], c.sampleFormat);
            EXPECT_EQ(file["output"]["sampleFormat"], c.sampleFormat);
            EXPECT_EQ(file["output"]["peaksFrom"], c.peaksFrom);
            ExpectFiguresOfTheFile(file, dir.File(output));
            const bool clips = std::string(target) == "150" && std::string(c.sampleFormat) != "double";
            EXPECT_EQ(file["channels"][0]["clipped"].get<int64_t>() > 0, clips);
            EXPECT_EQ(run.err.find("clipped by the") != std::string::npos, clips) << run.err;
            // Clipped, not wrapped: libsndfile's A-law, u-law and ADPCM
            // encoders take nothing beyond full scale, which the host clamps.
            // (A wrapped sample is off by nearly 2; an adaptive codec's error
            // on a clipped wave stays below 1.)
            if (!clips) continue;
            const std::string name = c.input;
            ASSERT_EQ(Host(dir, "process " + name + " exact.wav --format double -q -l " + target).status, 0);
            const Decoded exact = Decode(dir.File("exact.wav")), held = Decode(dir.File(output));
            double worst = 0;
            for (size_t i = 0; i < std::min(exact.samples.size(), held.samples.size()); ++i)
                worst = std::max(worst, std::fabs(held.samples[i] - std::clamp(exact.samples[i], -1.0, 1.0)));
            EXPECT_LT(worst, std::string(c.peaksFrom) == "samples" ? 0.1 : 1.2)
                << "the file's samples are not the effect's, clipped";
        }
    }
    // 24-bit samples of which 20 are valid: quantised to 20 bits.
    const Result made = RunCommand(
        "/usr/bin/python3 -c \"import struct,sys,math\n"
        "d=b''.join(struct.pack('<i',int(0.4*math.sin(i*0.05+k)*(1<<23)))[:3] for i in range(8000) for k in range(2))\n"
        "f=struct.pack('<HHIIHHHHI',0xFFFE,2,44100,44100*6,6,24,22,20,3)+bytes.fromhex("
        "'0100000000001000800000aa00389b71')\n"
        "b=b'WAVEfmt '+struct.pack('<I',len(f))+f+b'data'+struct.pack('<I',len(d))+d\n"
        "open(sys.argv[1],'wb').write(b'RIFF'+struct.pack('<I',len(b))+b)\" '" +
        dir.File("extensible.wav") + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    for (const char* target : {"77", "150"}) {
        const HostRun run = Host(dir, std::string("process extensible.wav ext.wav -q -l ") + target);
        ASSERT_EQ(run.status, 0) << run.err;
        const json& file = run.report["files"][0];
        EXPECT_EQ(file["input"]["validBits"], 20);
        EXPECT_EQ(file["output"]["validBits"], 20);
        EXPECT_EQ(file["output"]["channelMask"], 3);
        ExpectFiguresOfTheFile(file, dir.File("ext.wav"));
    }
}

// A lossy output's peaks are those it decodes to, read from the committed
// file; a decoded peak beyond full scale is warned of.
TEST_F(HostReport, LossyOutputsReportTheirDecodedPeaks) {
    for (const char* output : {"o.ogg", "o.mp3", "o.opus"}) {
        SCOPED_TRACE(output);
        const HostRun run = Host(dir, std::string("process tone48.wav ") + output + " -q -l 90");
        ASSERT_EQ(run.status, 0) << run.err;
        const json& file = run.report["files"][0];
        EXPECT_EQ(file["output"]["peaksFrom"], "decoded");
        ExpectFiguresOfTheFile(file, dir.File(output));
        for (const json& ch : file["channels"]) {
            EXPECT_EQ(ch["clipped"], 0) << "a lossy codec decodes to floats";
            EXPECT_NE(ch["outputPeak"], ch["effectPeak"]) << "decoded, not the samples that went in";
            EXPECT_NEAR(ch["outputPeak"].get<double>(), ch["effectPeak"].get<double>(),
                        0.25 * ch["effectPeak"].get<double>());
        }
        const HostRun loud = Host(dir, std::string("process tone48.wav ") + output + " -q -l 150");
        const json& left = loud.report["files"][0]["channels"][0];
        ASSERT_GT(left["outputPeak"].get<double>(), 1.0);
        EXPECT_NE(loud.err.find(std::string("targeton: warning: ") + output + ": left: the "), std::string::npos)
            << loud.err;
        EXPECT_NE(loud.err.find("beyond full scale: a player that decodes it to integers clips it"),
                  std::string::npos)
            << loud.err;
    }
}

// A target of 0 silences the output, said on stderr with -q and in the report.
TEST_F(HostReport, ATargetOfZeroIsWarnedOf) {
    const HostRun both = Host(dir, "process stereo.wav o.wav -l 0 -r 0 -q");
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.err, "targeton: warning: o.wav: the targets are 0 %: the output is silent\n");
    EXPECT_EQ(Decode(dir.File("o.wav")).Peak(0), 0.0);
    EXPECT_EQ(both.report["files"][0]["channels"][0]["outputPeak"], 0.0);
    EXPECT_TRUE(both.report["files"][0]["channels"][0]["finalGainDb"].is_null()) << "a gain of 0 has no dB";
    const HostRun left = Host(dir, "process stereo.wav o.wav -l 0 -q");
    EXPECT_EQ(left.err,
              "targeton: warning: o.wav: the left target is 0 % (-l 0): the output's left channel is silent\n");
    const HostRun mono = Host(dir, "process mono.wav o.wav -l 0 -q");
    EXPECT_EQ(mono.err, "targeton: warning: o.wav: the target is 0 %: the output is silent\n");
    const HostRun locked = Host(dir, "process stereo.wav o.wav -l 0 --lock -q");
    EXPECT_EQ(locked.report["files"][0]["lock"], true);
    EXPECT_EQ(locked.report["files"][0]["targets"], json({{"left", 0}, {"right", 0}}));
    EXPECT_NE(locked.err.find("the targets are 0 %"), std::string::npos) << locked.err;
    const HostRun analysed = Host(dir, "analyze mono.wav -l 0 -q");
    EXPECT_EQ(analysed.err, "targeton: warning: mono.wav: the target is 0 %: the output would be silent\n");
}

// A near-silent lead-in is raised by more than +40 dB: the initial and the
// largest gain say how much, and a warning says where.
TEST_F(HostReport, AGainAboveFortyDecibelsIsWarnedOf) {
    std::vector<double> samples;
    for (int i = 0; i < 44100; ++i) samples.push_back((i < 8192 ? 0.0005 : 0.5) * std::sin(i * 0.05));
    WriteSamples(dir.File("leadin.wav"), 1, samples, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const HostRun run = Host(dir, "process leadin.wav o.wav -q");
    ASSERT_EQ(run.status, 0) << run.err;
    const json& ch = run.report["files"][0]["channels"][0];
    EXPECT_GT(ch["initialGainDb"].get<double>(), 40);
    EXPECT_EQ(ch["largestGain"], ch["initialGain"]);
    EXPECT_EQ(ch["largestGainAt"], 0.0);
    EXPECT_LT(ch["finalGainDb"].get<double>(), 40);
    EXPECT_NEAR(ch["initialGain"].get<double>(), 0.8 / ReadSound(dir.File("leadin.wav")).Peak(0, 0, 4096), 1e-3);
    EXPECT_NE(run.err.find("targeton: warning: o.wav: the gain reaches +"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" dB at 0:00.000: near-silent sound"), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
    // At 40 dB and below: nothing to say.
    const HostRun quiet = Host(dir, "process stereo.wav o.wav -q");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(quiet.report["files"][0]["warnings"].empty());
}

// A silent channel has no initial or largest gain; its final gain is 1.
TEST_F(HostReport, ASilentChannelHasNoInitialGain) {
    std::vector<double> samples;
    for (int i = 0; i < 10000; ++i) {
        samples.push_back(0.4 * std::sin(i * 0.05));
        samples.push_back(0.0);
    }
    WriteSamples(dir.File("half.wav"), 2, samples, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HostRun run = Host(dir, "process half.wav o.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    const json& right = run.report["files"][0]["channels"][1];
    for (const char* field : {"initialGain", "initialGainDb", "largestGain", "largestGainDb", "largestGainAt"})
        EXPECT_TRUE(right[field].is_null()) << field << ": " << right.dump();
    EXPECT_EQ(right["finalGain"], 1.0);
    EXPECT_EQ(right["outputPeak"], 0.0);
    EXPECT_NE(run.out.find("silent: final gain 1 (+0.00 dB)"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

// analyze: the input described, no output, the effect's peaks.
TEST_F(HostReport, AnalyzeDescribesTheInputAndWritesNoOutput) {
    const HostRun run = Host(dir, "analyze stereo.wav mono.wav three.wav -l 150 -q");
    EXPECT_EQ(run.status, 1);
    const json& files = run.report["files"];
    ASSERT_EQ(files.size(), 3u);
    const json& stereo = files[0];
    EXPECT_EQ(stereo["input"]["path"], "stereo.wav");
    EXPECT_EQ(stereo["input"]["container"], "wav");
    EXPECT_EQ(stereo["input"]["sampleFormat"], "pcm16");
    EXPECT_EQ(stereo["input"]["frames"], 30000);
    EXPECT_TRUE(stereo["output"].is_null());
    EXPECT_TRUE(stereo["channels"][0]["outputPeak"].is_null()) << "no output file";
    EXPECT_NEAR(stereo["channels"][0]["effectPeak"].get<double>(), 1.5, 1e-6);
    EXPECT_GT(stereo["channels"][0]["clipped"].get<int64_t>(), 0) << "what an integer format would clip";
    EXPECT_EQ(files[1]["input"]["sampleFormat"], "float");
    EXPECT_EQ(files[1]["channels"][0]["channel"], "mono");
    EXPECT_NE(files[2]["error"].get<std::string>().find("not a sound file"), std::string::npos);
    EXPECT_TRUE(files[2]["output"].is_null());
    EXPECT_EQ(files[2]["input"], json({{"path", "three.wav"}}));
    EXPECT_NE(run.err.find("targeton: warning: stereo.wav: left: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("an integer output format would clip them; -l 100 or lower keeps them within"),
              std::string::npos)
        << run.err;
}

// analyze takes a lossy input as it takes any other: its effect measured as
// process into the input's own container (its codec) would have it.
TEST_F(HostReport, AnalyzeTakesLossyInputs) {
    const struct {
        const char* name;
        int format;
        const char* container;
    } kRows[] = {
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg"},
        {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        WriteTone(dir.File(row.name), 2, {0.2, 0.5}, 30000, row.format);
        const HostRun run = Host(dir, std::string("analyze ") + row.name + " -q");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const json& file = run.report["files"][0];
        EXPECT_TRUE(file["error"].is_null()) << file.dump();
        EXPECT_EQ(file["input"]["container"], row.container);
        EXPECT_NEAR(file["channels"][0]["effectPeak"].get<double>(), 0.8, 1e-6);
    }
}

// The rest of what a report can hold: a batch with a failed file, the
// bypass, the lock, standard output, a name that is not UTF-8, an empty
// input, non-finite samples.
TEST_F(HostReport, EveryKindOfFileEntry) {
    const HostRun batch = Host(dir, "process stereo.wav three.wav mono.wav -o out -t flac -q");
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.report["files"][1]["output"], nullptr);
    EXPECT_EQ(batch.report["files"][2]["output"]["path"], "out/mono.flac");
    EXPECT_EQ(batch.report["files"][2]["output"]["sampleFormat"], "pcm24");
    EXPECT_EQ(batch.report["files"][2]["input"]["sampleFormat"], "float");
    ExpectFiguresOfTheFile(batch.report["files"][2], dir.File("out/mono.flac"));

    const HostRun bypass = Host(dir, "process stereo.wav o.wav --bypass -q");
    EXPECT_TRUE(bypass.report["files"][0]["targets"].is_null());
    EXPECT_TRUE(bypass.report["files"][0]["lock"].is_null());
    EXPECT_EQ(bypass.report["files"][0]["channels"][0]["initialGain"], 1.0);

    const HostRun locked = Host(dir, "process stereo.wav o.wav -l 90 --lock -q");
    EXPECT_EQ(locked.report["files"][0]["targets"], json({{"left", 90}, {"right", 90}}));
    EXPECT_EQ(locked.report["files"][0]["lock"], true);

    const HostRun piped = Host(dir, "process stereo.wav - -t wav -l 150", "report.json", "> piped.wav");
    EXPECT_EQ(piped.status, 0) << piped.err;
    const json& toStdout = piped.report["files"][0];
    EXPECT_EQ(toStdout["output"]["path"], "-");
    EXPECT_EQ(toStdout["output"]["peaksFrom"], "samples");
    ExpectFiguresOfTheFile(toStdout, dir.File("piped.wav"));
    EXPECT_NE(piped.err.find("targeton: warning: standard output: left: "), std::string::npos) << piped.err;

    const std::string odd = "n\xff\xfe.wav";
    WriteTone(dir.File(odd), 1, {0.5}, 5000);
    const HostRun named = Host(dir, "process '" + odd + "' '" + odd + ".flac' -q");
    EXPECT_EQ(named.report["files"][0]["input"]["path"], "n\uFFFD\uFFFD.wav");
    EXPECT_EQ(named.report["files"][0]["input"]["pathBytes"], "6efffe2e776176");
    EXPECT_EQ(named.report["files"][0]["output"]["pathBytes"], "6efffe2e7761762e666c6163");
    EXPECT_FALSE(named.report["files"][0].contains("inputBytes"));

    WriteSamples(dir.File("empty.wav"), 2, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HostRun empty = Host(dir, "process empty.wav e.flac -q");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.report["files"][0]["output"]["frames"], 0);
    EXPECT_TRUE(empty.report["files"][0]["channels"][0]["initialGain"].is_null());

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> specials;
    for (int i = 0; i < 9000; ++i) specials.push_back(i == 5000 ? nan : i == 7000 ? inf : 0.3 * std::sin(i * 0.05));
    WriteSamples(dir.File("specials.wav"), 1, specials, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const HostRun special = Host(dir, "process specials.wav s16.wav --format pcm16 -q");
    EXPECT_EQ(special.status, 0) << special.err;
    const json& s = special.report["files"][0];
    EXPECT_TRUE(s["channels"][0]["inputPeak"].is_null()) << "infinite";
    EXPECT_EQ(s["channels"][0]["nonFiniteInput"], 2);
    ExpectFiguresOfTheFile(s, dir.File("s16.wav"));
    EXPECT_NE(special.err.find("the input holds infinite samples"), std::string::npos) << special.err;
    EXPECT_NE(special.err.find("non-finite samples (NaN, infinity) in the effect's output: the pcm16 format"),
              std::string::npos)
        << special.err;

    // Around the effect, a block's infinities come out as they went in: its
    // gain is 1, not the NaN of their quotient, to the last block.
    specials.back() = -inf;
    WriteSamples(dir.File("infinite_end.wav"), 1, specials, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const HostRun bypassed = Host(dir, "process infinite_end.wav b.wav --bypass -q");
    EXPECT_EQ(bypassed.status, 0) << bypassed.err;
    for (const char* gain : {"initialGain", "largestGain", "finalGain"})
        EXPECT_EQ(bypassed.report["files"][0]["channels"][0][gain], 1.0) << gain;

    const HostRun both = Host(dir, "analyze stereo.wav specials.wav", "-");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.report["command"], "analyze");
}

// Special values anywhere in a file (first sample, the first of the second
// block, last sample; alone or with a finite channel beside them), through
// the effect, around it, into 16 bits and analysed (the effect takes blocks
// of 4096 frames): every run succeeds, the
// report is valid, every figure in it is a number or null, and the summary
// holds no NaN.
TEST_F(HostReport, SpecialSamplesAnywhereGiveFiguresNeverNaN) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, double> specials[] = {{"NaN", std::numeric_limits<double>::quiet_NaN()},
                                                       {"-NaN", -std::numeric_limits<double>::quiet_NaN()},
                                                       {"inf", inf},
                                                       {"-inf", -inf},
                                                       {"largest", std::numeric_limits<double>::max()},
                                                       {"subnormal", -std::numeric_limits<double>::denorm_min()}};
    const size_t frames = 9000;
    const std::string modes[] = {"process s.wav out.wav",
                                 "process s.wav out.wav --bypass",
                                 "process s.wav out.wav --format pcm16 -l 150",
                                 "analyze s.wav",
                                 "process s.wav out.wav --plot p.png",
                                 "process s.wav out.mp3",
                                 "process s.wav out.ogg"};
    const auto noNaN = [](const json& value, const auto& self) -> bool {
        if (value.is_number_float()) return !std::isnan(value.get<double>());
        if (value.is_structured())
            for (const json& item : value)
                if (!self(item, self)) return false;
        return true;
    };
    for (const auto& [name, special] : specials) {
        for (const size_t at : {size_t{0}, size_t{4096}, frames - 1}) {
            for (const int channels : {1, 2}) {
                std::vector<double> samples;
                for (size_t i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c)
                        samples.push_back(c == 0 && i == at ? special : 0.3 * std::sin(static_cast<double>(i) * 0.05));
                WriteSamples(dir.File("s.wav"), channels, samples, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
                for (const std::string& mode : modes) {
                    SCOPED_TRACE(testing::Message() << name << " at " << at << ", " << channels << " channels: " << mode);
                    const HostRun run = Host(dir, mode);
                    ASSERT_EQ(run.status, 0) << run.err;
                    EXPECT_TRUE(noNaN(run.report, noNaN)) << run.report.dump();
                    // A lossy encoder given a non-finite sample spreads it over
                    // its block as noise far beyond full scale.
                    if (mode.find(".mp3") != std::string::npos || mode.find(".ogg") != std::string::npos)
                        for (const json& ch : run.report["files"][0]["channels"]) {
                            if (ch["outputPeak"].is_number()) {
                                EXPECT_LT(ch["outputPeak"].get<double>(), 1.5) << ch.dump();
                            }
                        }
                    // The summary names NaN in words; no figure may be one.
                    std::string summary = run.out;
                    for (const std::string words : {"(NaN, infinity)", "NaN as negative full scale"})
                        for (size_t w; (w = summary.find(words)) != std::string::npos;) summary.erase(w, words.size());
                    for (char& c : summary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    EXPECT_EQ(summary.find("nan"), std::string::npos) << run.out;
                }
            }
        }
    }
}

// The validator is real: it refuses what the schema does not allow, and
// totals that do not add up.
TEST_F(HostReport, TheValidatorRefusesReportsOutsideTheSchema) {
    const HostRun run = Host(dir, "process stereo.wav o.wav -q");
    ASSERT_EQ(run.status, 0);
    const json good = run.report;
    std::vector<std::pair<const char*, json>> bad;
    json j = good;
    j.erase("schemaVersion");
    bad.push_back({"no schemaVersion", j});
    j = good;
    j["schemaVersion"] = 1;
    bad.push_back({"version 1", j});
    j = good;
    j["files"][0]["channelCount"] = 2;
    bad.push_back({"a field of version 1", j});
    j = good;
    j["files"][0]["channels"][0].erase("initialGain");
    bad.push_back({"no initial gain", j});
    j = good;
    j["files"][0]["targets"]["left"] = 201;
    bad.push_back({"a target beyond 200", j});
    j = good;
    j["files"][0]["output"]["peaksFrom"] = "guessed";
    bad.push_back({"peaks from nowhere", j});
    j = good;
    j["command"] = "analyze";
    bad.push_back({"analyze with an output", j});
    j = good;
    j["totals"]["frames"] = 1;
    bad.push_back({"totals that do not add up", j});
    j = good;
    j["files"][0]["warnings"] = {""};
    bad.push_back({"an empty warning", j});
    j = good;
    j["files"][0]["loudness"] = {{"input", {{"integratedLufs", -23.0}, {"rangeLu", 4.0}, {"truePeakDbtp", -1.0}}},
                                 {"output", {{"integratedLufs", nullptr}, {"why", "not measured"}}}};
    const Result loudness = ValidateReportFiles({[&] {
        WriteBytes(dir.File("loud.json"), j.dump());
        return dir.File("loud.json");
    }()});
    EXPECT_EQ(loudness.status, 0) << "an optional loudness object is allowed:\n" << loudness.output;
    for (const auto& [what, report] : bad) {
        WriteBytes(dir.File("bad.json"), report.dump());
        const Result r = ValidateReportFiles({dir.File("bad.json")});
        EXPECT_EQ(r.status, 1) << what << " was taken:\n" << r.output;
    }
}

}  // namespace
