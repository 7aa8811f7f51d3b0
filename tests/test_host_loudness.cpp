// Loudness in the reports of `targeton process --loudness` and `analyze`,
// checked against an independent meter: ffmpeg's ebur128 filter, run on the
// same input and on the output as written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report_schema.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;

Result Targeton(const std::string& arguments) { return RunCommand(std::string(TARGETON_HOST_PATH) + " " + arguments); }

// ffmpeg's summary: I, LRA and true peak, each to 0.1; true peak absent for
// silence ("-inf").
struct Reference {
    double integrated = 0, range = 0;
    std::optional<double> truePeak;
};

Reference Ffmpeg(const std::string& file) {
    const Result r = RunCommand("ffmpeg -hide_banner -nostats -i '" + file + "' -af ebur128=peak=true -f null -");
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t summary = r.output.rfind("Summary:");
    EXPECT_NE(summary, std::string::npos) << r.output;
    const std::string text = summary == std::string::npos ? "" : r.output.substr(summary);
    // The number after `label` (spaces between) and before `unit`, on one line.
    // (No std::regex: GCC 12's warns of its own code under the sanitizers.)
    const auto figure = [&](const char* label, const char* unit) -> std::optional<double> {
        const size_t at = text.find(label);
        if (at == std::string::npos) return std::nullopt;
        double value = 0;
        char after[16] = {};
        const std::string format = std::string(label) + " %lf %15s";
        if (std::sscanf(text.c_str() + at, format.c_str(), &value, after) != 2 || std::string(after) != unit)
            return std::nullopt;
        return value;
    };
    Reference ref;
    ref.integrated = figure("I:", "LUFS").value_or(NAN);
    ref.range = figure("LRA:", "LU").value_or(NAN);
    ref.truePeak = figure("Peak:", "dBFS");
    return ref;
}

// The one file's JSON report of a run that must succeed.
// (Warnings go to standard error, which the report does not share.)
json FileOf(const std::string& arguments) {
    const Result r = RunCommand("(" + std::string(TARGETON_HOST_PATH) + " " + arguments + " --json - -q 2>/dev/null)");
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectValidReport(r.output, arguments);
    try {
        return json::parse(r.output).at("files").at(0);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << r.output;
        return json::object();
    }
}

// A file of `seconds` whose sample at frame f, channel c is signal(f, c).
void WriteSignal(const std::string& file, int channels, int rate, int format, double seconds,
                 const std::function<double(int64_t, int)>& signal) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<int64_t>(seconds * rate);
    std::vector<double> data;
    data.reserve(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) data.push_back(signal(i, c));
    sf_writef_double(f, data.data(), frames);
    sf_close(f);
}

// Low, middle and high tones together (the K-weighting treats each its own
// way), at three levels of ten seconds each, the right channel 6 dB lower.
std::function<double(int64_t, int)> Sections(int rate) {
    return [rate](int64_t f, int c) {
        const double t = static_cast<double>(f) / rate;
        const double level = t < 10 ? 0.05 : t < 20 ? 0.2 : 0.5;
        const double mix =
            (std::sin(2 * M_PI * 100 * t) + std::sin(2 * M_PI * 1000 * t + c) + 0.5 * std::sin(2 * M_PI * 6000 * t)) /
            2.5;
        return level * mix * (c == 1 ? 0.5 : 1.0);
    };
}

// A tone at a quarter of the rate, 45 degrees off its samples: every sample
// is at 0.707 of the true peak, which a sample peak misses by 3 dB.
std::function<double(int64_t, int)> BetweenSamples(int rate) {
    return [rate](int64_t f, int) { return 0.5 * std::sin(2 * M_PI * (rate / 4.0) * f / rate + M_PI / 4); };
}

class HostLoudness : public testing::Test {
protected:
    void SetUp() override { setenv("TARGETON_REGISTRY_DIR", dir.File("registry").c_str(), 1); }
    std::string File(const std::string& name) const { return dir.File(name); }
    TempDir dir;
};

// Both meters implement BS.1770-4's filter and gating, so the integrated
// loudness agrees but for ffmpeg's rounding to 0.1 (0.05) and its histogram
// of 0.01 LU steps: 0.1 LU (seen: 0.05). The loudness range, from the same
// short-term loudness, agrees as closely where the percentiles fall on
// steady passages, as in these signals: 0.2 LU (seen: 0.07). (Where they
// fall on a steep change the two differ by up to a unit: ffmpeg counts the
// short-term values of the first three seconds differently.) True peak:
// libebur128 oversamples 4x with its own FIR, ffmpeg resamples to 192 kHz
// with swresample; two interpolators, which part most on content near the
// Nyquist frequency, as a clipped output's: 0.25 dB (seen: 0.16 on the
// clipped output, 0.04 elsewhere). Near a quarter of the rate ffmpeg's
// resampler overshoots (0.6 dB on BetweenSamples, whose true peak is known
// exactly); there the exact figure is the reference (seen: 0.10). A meter
// that read the sample peak would be 3 dB off there; one that measured the
// output before clipping, several dB.
constexpr double kIntegratedTolerance = 0.1, kRangeTolerance = 0.2, kTruePeakTolerance = 0.25;

void ExpectAgrees(const json& side, const Reference& ref, const std::string& what) {
    SCOPED_TRACE(what + ": " + side.dump());
    ASSERT_TRUE(side.is_object());
    EXPECT_TRUE(side.at("why").is_null());
    ASSERT_TRUE(side.at("integratedLufs").is_number());
    ASSERT_TRUE(side.at("rangeLu").is_number());
    ASSERT_TRUE(side.at("truePeakDbtp").is_number());
    EXPECT_NEAR(side["integratedLufs"].get<double>(), ref.integrated, kIntegratedTolerance);
    EXPECT_NEAR(side["rangeLu"].get<double>(), ref.range, kRangeTolerance);
    ASSERT_TRUE(ref.truePeak);
    EXPECT_NEAR(side["truePeakDbtp"].get<double>(), *ref.truePeak, kTruePeakTolerance);
}

// ffmpeg's figures, with the exact true peak of a BetweenSamples file: its
// samples are at 1/sqrt(2) of the peak.
Reference ReferenceFor(const std::string& file, bool betweenSamples) {
    Reference ref = Ffmpeg(file);
    if (!betweenSamples) return ref;
    const Sound sound = ReadSound(file);
    double peak = 0;
    for (int c = 0; c < sound.channels; ++c) peak = std::max(peak, sound.Peak(c));
    ref.truePeak = 20 * std::log10(peak * std::sqrt(2.0));
    return ref;
}

struct AgreementCase {
    const char* name;
    int channels, rate, format;
    std::function<double(int64_t, int)> (*signal)(int rate);
    const char* options;  // for process
};

TEST_F(HostLoudness, InputAndWrittenOutputAgreeWithFfmpeg) {
    const AgreementCase cases[] = {
        {"stereo 48 kHz 24-bit", 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, Sections, ""},
        {"mono 44.1 kHz 16-bit", 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Sections, ""},
        {"peaks between samples, float", 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, BetweenSamples, ""},
        // Twice full scale as the target: the integer output clips, and its
        // loudness is that of the clipped file.
        {"clipped 16-bit output", 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Sections, " -l 200 -r 200"},
    };
    for (const AgreementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = File("in.wav"), out = File("out.wav");
        WriteSignal(in, c.channels, c.rate, c.format, c.signal == Sections ? 30 : 10, c.signal(c.rate));
        const json processed = FileOf("process " + in + " " + out + " --loudness" + c.options);
        const json analysed = FileOf("analyze " + in + c.options);
        const bool between = c.signal == BetweenSamples;
        const Reference input = ReferenceFor(in, between), output = ReferenceFor(out, between);
        ExpectAgrees(processed["loudness"]["input"], input, "process, input");
        ExpectAgrees(analysed["loudness"]["input"], input, "analyze, input");
        ExpectAgrees(processed["loudness"]["output"], output, "process, output");
        // Analysis measures what an integer output would hold.
        if ((c.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
            ExpectAgrees(analysed["loudness"]["output"], output, "analyze, output");
        if (std::string(c.options).find("200") != std::string::npos) {
            EXPECT_LT(processed["loudness"]["output"]["truePeakDbtp"].get<double>(), 1.5)
                << "measured after clipping, not at the effect's +6 dBFS";
        }
    }
}

// A NaN has no loudness; written into an integer output it is negative full
// scale, and the output's loudness is that of the file.
TEST_F(HostLoudness, NonFiniteInputIntoAnIntegerOutputIsMeasuredAsWritten) {
    const double nan = std::nan("");
    WriteSignal(File("in.wav"), 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 5,
                [nan](int64_t f, int) { return f == 1000 ? nan : 0.5 * std::sin(f * 0.05); });
    const json file = FileOf("process " + File("in.wav") + " " + File("out.wav") + " --format pcm16 --loudness");
    EXPECT_EQ(file["loudness"]["input"].value("why", json()), "non-finite samples") << file["loudness"];
    ExpectAgrees(file["loudness"]["output"], Ffmpeg(File("out.wav")), "output");
    EXPECT_GE(file["loudness"]["output"]["truePeakDbtp"].get<double>(), -0.01)
        << "the NaN as a sample at full scale (a true peak is never below the sample peak)";
}

// BS.1770 weighs a mono channel once: the same signal in both channels of a
// stereo file is 3.01 LU louder (counting it as dual mono would make them equal).
TEST_F(HostLoudness, MonoCountsItsChannelOnce) {
    const auto same = [](int64_t f, int) { return 0.3 * std::sin(f * 0.05); };
    WriteSignal(File("mono.wav"), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 5, same);
    WriteSignal(File("stereo.wav"), 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 5, same);
    const json mono = FileOf("analyze " + File("mono.wav")), stereo = FileOf("analyze " + File("stereo.wav"));
    const double difference = stereo["loudness"]["input"]["integratedLufs"].get<double>() -
                              mono["loudness"]["input"]["integratedLufs"].get<double>();
    EXPECT_NEAR(difference, 10 * std::log10(2.0), 0.01);
    EXPECT_NEAR(mono["loudness"]["input"]["truePeakDbtp"].get<double>(),
                stereo["loudness"]["input"]["truePeakDbtp"].get<double>(), 1e-9);
}

// Where there is no loudness: null figures, and why.
TEST_F(HostLoudness, NoLoudnessGivesNullsAndTheReason) {
    struct Case {
        const char* name;
        int format, rate;
        double seconds;
        std::function<double(int64_t, int)> signal;
        const char* inputWhy;
        bool truePeak;          // the input's true peak is there all the same
        const char* outputWhy;  // nullptr: the effect gives the output sound of its own
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"silence", SF_FORMAT_PCM_16, 44100, 2, [](int64_t, int) { return 0.0; }, "silent", false, "silent"},
        {"no frames", SF_FORMAT_PCM_16, 44100, 0, [](int64_t, int) { return 0.0; }, "silent", false, "silent"},
        {"under the gate", SF_FORMAT_FLOAT, 44100, 2, [](int64_t f, int) { return 1e-4 * std::sin(f * 0.05); },
         "gating left nothing", true, nullptr},
        {"200 ms", SF_FORMAT_PCM_16, 44100, 0.2, [](int64_t f, int) { return 0.5 * std::sin(f * 0.05); },
         "shorter than 400 ms", true, "shorter than 400 ms"},
        {"a NaN", SF_FORMAT_FLOAT, 44100, 2,
         [nan](int64_t f, int) { return f == 1000 ? nan : 0.5 * std::sin(f * 0.05); }, "non-finite samples", false,
         nullptr},
        // BS.1770's weighting needs the band up to its 1.7 kHz shelf and more.
        {"4 kHz rate", SF_FORMAT_PCM_16, 4000, 2, [](int64_t f, int) { return 0.5 * std::sin(f * 0.05); },
         "not measured below 8000 Hz", false, "not measured below 8000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSignal(File("in.wav"), 2, c.rate, SF_FORMAT_WAV | c.format, c.seconds, c.signal);
        const json file = FileOf("analyze " + File("in.wav"));
        const json& input = file["loudness"]["input"];
        SCOPED_TRACE(file["loudness"].dump());
        EXPECT_EQ(input.value("why", json()), c.inputWhy);
        EXPECT_TRUE(input["integratedLufs"].is_null());
        EXPECT_TRUE(input["rangeLu"].is_null());
        EXPECT_EQ(input["truePeakDbtp"].is_number(), c.truePeak);
        if (c.outputWhy) {
            const json& output = file["loudness"]["output"];
            EXPECT_EQ(output.value("why", json()), c.outputWhy);
            EXPECT_TRUE(output["integratedLufs"].is_null());
        }
        const Result summary = Targeton("analyze " + File("in.wav"));
        EXPECT_NE(summary.output.find(std::string("  loudness  input none (") + c.inputWhy + ")"), std::string::npos)
            << summary.output;
    }
}

// Off by default in process: no figures, no line; on, a line per side.
TEST_F(HostLoudness, ProcessMeasuresOnlyWhenAsked) {
    WriteSignal(File("in.wav"), 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5, Sections(44100));
    const json plain = FileOf("process " + File("in.wav") + " " + File("out.wav"));
    ASSERT_TRUE(plain.contains("loudness"));
    EXPECT_TRUE(plain["loudness"].is_null());
    Result r = Targeton("process " + File("in.wav") + " " + File("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("loudness"), std::string::npos) << r.output;

    r = Targeton("process " + File("in.wav") + " " + File("out.wav") + " --loudness");
    ASSERT_EQ(r.status, 0) << r.output;
    // Exactly two lines of the documented form.
    int lines = 0;
    std::istringstream summary(r.output);
    for (std::string line; std::getline(summary, line);) {
        if (line.rfind("  loudness", 0) != 0) continue;
        char side[8] = {}, lufs[8] = {}, lu[8] = {}, dbtp[8] = {};
        double i = 0, range = 0, peak = 0;
        int shown = -1;
        EXPECT_EQ(std::sscanf(line.c_str(), "  loudness  %7s %lf %7s range %lf %7s true peak %lf %7s%n", side, &i, lufs,
                              &range, lu, &peak, dbtp, &shown),
                  7)
            << line;
        EXPECT_EQ(std::string(lufs) + lu + dbtp, "LUFS,LU,dBTP") << line;
        EXPECT_EQ(shown, static_cast<int>(line.size())) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 2) << r.output;
    EXPECT_LT(r.output.find("loudness  input"), r.output.find("loudness  output")) << r.output;
}

}  // namespace
