// Lossy outputs at their input's encoder setting, or at --quality and
// --bitrate, read back by tools not our own (mutagen's info, ffmpeg); and
// outputs at another rate through the resampling stage: Opus from 44.1 kHz
// at 48 kHz with the length the rate gives, the output's peaks and clipping
// those of the samples written.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report_schema.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

using json = nlohmann::json;
const std::string kHost = TARGETON_HOST_PATH;

class HostLossy : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // Noise, so that the encoders' bitrates vary as music makes them.
        ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + F("noise.wav") + " synth 2 pinknoise gain -12").status, 0);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string F(const std::string& name) { return ShellWord(dir->File(name)); }
    // `make` with %in (noise.wav) and %out (`name`).
    static void Make(std::string make, const std::string& name) {
        make.replace(make.find("%in"), 3, F("noise.wav"));
        make.replace(make.find("%out"), 4, F(name));
        ASSERT_EQ(RunCommand(make).status, 0) << make;
    }
    // The host's run of `input` into `output` with `options`, and its report.
    static json Process(const std::string& input, const std::string& output, const std::string& options = "") {
        const Result r = RunCommand(kHost + " process -q " + F(input) + " " + F(output) + " " + options + " --json " +
                                    F("report.json"));
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string text = ReadBytes(dir->File("report.json"));
        PendingReports::Add(text, output);
        const json report = json::parse(text, nullptr, false);
        return report.is_discarded() ? json() : report["files"][0];
    }
    // What mutagen's info says of a file: "MODE SETTINGS" for MP3 (its
    // bitrate mode and LAME settings), the nominal bitrate for Vorbis.
    static std::string Mutagen(const std::string& name) {
        const Result r = RunCommand(
            "/usr/bin/python3 -c \"import sys, mutagen; i = mutagen.File(sys.argv[1]).info; "
            "print(getattr(i, 'bitrate_mode', ''), getattr(i, 'encoder_settings', ''), i.bitrate)\" " +
            F(name));
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output.substr(0, r.output.find('\n'));
    }
    static inline TempDir* dir = nullptr;
};

TEST_F(HostLossy, AnMp3ComesOutAtItsInputsModeAndSetting) {
    const struct {
        const char* name;
        const char* make;
        const char* in;   // mutagen's mode and LAME settings of the input ("" where it reads none)
        const char* out;  // and of the output
        const char* reported;
        const char* from = "input";
    } kInputs[] = {
        {"lame -V 2", "lame --quiet -V 2 %in %out", "BitrateMode.VBR -V 2", "BitrateMode.VBR -V 2", "-V 2"},
        {"lame -V 6", "lame --quiet -V 6 %in %out", "BitrateMode.VBR -V 6", "BitrateMode.VBR -V 6", "-V 6"},
        {"lame 320 kbit/s CBR", "lame --quiet -b 320 --cbr %in %out", "BitrateMode.CBR -b 320", "BitrateMode.CBR -b 320",
         "-b 320"},
        {"lame 128 kbit/s CBR", "lame --quiet -b 128 --cbr %in %out", "BitrateMode.CBR -b 128", "BitrateMode.CBR -b 128",
         "-b 128"},
        {"lame ABR 160", "lame --quiet --abr 160 %in %out", "BitrateMode.ABR --preset 160",
         "BitrateMode.ABR --preset 160", "--abr 160"},
        // The header's place moves with a CRC, one channel, MPEG-2.
        {"lame -V 4 with CRCs", "lame --quiet -p -V 4 %in %out", "BitrateMode.VBR -V 4", "BitrateMode.VBR -V 4", "-V 4"},
        {"lame mono -V 3", "lame --quiet -m m -V 3 %in %out", "BitrateMode.VBR -V 3", "BitrateMode.VBR -V 3", "-V 3"},
        {"lame 22.05 kHz 64 kbit/s CBR", "lame --quiet --resample 22.05 -b 64 --cbr %in %out",
         "BitrateMode.CBR -b 64", "BitrateMode.CBR -b 64", "-b 64"},
        // ffmpeg's LAME header states no variable-bitrate quality (its
        // quality field is 0): the default, and the report says why; its
        // constant bitrate is its frames'.
        {"ffmpeg VBR 2", "ffmpeg -v error -y -i %in -c:a libmp3lame -q:a 2 %out", "BitrateMode.VBR ",
         "BitrateMode.VBR -V 2", "-V 2", "default"},
        {"ffmpeg 256 kbit/s", "ffmpeg -v error -y -i %in -c:a libmp3lame -b:a 256k %out", "BitrateMode.CBR ",
         "BitrateMode.CBR -b 256", "-b 256"},
    };
    for (const auto& input : kInputs) {
        SCOPED_TRACE(input.name);
        Make(input.make, "in.mp3");
        const std::string in = Mutagen("in.mp3");
        ASSERT_EQ(in.find(std::string(input.in) + " "), 0u) << in;
        const json file = Process("in.mp3", "out.mp3");
        const std::string out = Mutagen("out.mp3");
        EXPECT_EQ(out.find(std::string(input.out) + " "), 0u) << out;
        EXPECT_EQ(file["output"]["encoder"]["setting"], input.reported);
        EXPECT_EQ(file["output"]["encoder"]["from"], input.from);
        EXPECT_EQ(file["output"]["encoder"]["note"].is_null(), input.from == std::string("input"));
        EXPECT_EQ(file["output"]["encoder"]["name"], "LAME");
    }
}

TEST_F(HostLossy, VorbisAndOpusComeOutAtTheInputsSettingAndSayWhereTheyCannot) {
    const struct {
        const char* name;
        const char* make;
        const char* extension;
        double quality;       // reported on the one scale (Opus: from the bitrate)
        double kbps;          // reported
        bool note;            // the mode could not be kept, and the report says so
    } kInputs[] = {
        {"oggenc -q 5", "oggenc -Q -q 5 %in -o %out", "ogg", 5, 160, false},
        {"oggenc -q 2.5", "oggenc -Q -q 2.5 %in -o %out", "ogg", 2.5, 104, false},
        {"oggenc managed 128", "oggenc -Q --managed -b 128 -m 128 -M 128 %in -o %out", "ogg", 4, 128, true},
        {"opusenc 96", "opusenc --quiet --bitrate 96 %in %out", "opus", 1.68, 96, false},
        {"opusenc hard CBR 64", "opusenc --quiet --hard-cbr --bitrate 64 %in %out", "opus", 1.04, 64, true},
        {"ffmpeg libopus CBR 128", "ffmpeg -v error -y -i %in -c:a libopus -vbr off -b:a 128k %out", "opus", 2.32, 128,
         true},
    };
    for (const auto& input : kInputs) {
        SCOPED_TRACE(input.name);
        const std::string in = std::string("in.") + input.extension, out = std::string("out.") + input.extension;
        Make(input.make, in);
        const json encoder = Process(in, out)["output"]["encoder"];
        EXPECT_EQ(encoder["mode"], "vbr");
        EXPECT_EQ(encoder["from"], "input");
        EXPECT_NEAR(encoder["quality"].get<double>(), input.quality, 0.01);
        EXPECT_NEAR(encoder["bitrateKbps"].get<double>(), input.kbps, input.extension == std::string("opus") ? 1 : 0.01);
        EXPECT_EQ(!encoder["note"].is_null(), input.note) << encoder.dump();
    }
    // The Vorbis output's nominal bitrate, read back: the input's quality.
    Make("oggenc -Q -q 5 %in -o %out", "in.ogg");
    Process("in.ogg", "out.ogg");
    EXPECT_EQ(Mutagen("out.ogg"), Mutagen("in.ogg"));
}

TEST_F(HostLossy, QualityAndBitrateSetEveryLossyEncoder) {
    const struct {
        const char* output;
        const char* options;
        const char* mutagen;  // the start of what mutagen reads back; "" for none
        const char* setting;  // reported
    } kCases[] = {
        {"out.mp3", "--quality 8", "BitrateMode.VBR -V 2 ", "-V 2"},
        {"out.mp3", "--quality 3.5", "BitrateMode.VBR -V 6 ", "-V 6.5"},
        {"out.mp3", "--bitrate 192", "BitrateMode.CBR -b 192 ", "-b 192"},
        {"out.mp3", "--bitrate 200", "BitrateMode.CBR -b 192 ", "-b 192"},  // the nearest LAME bitrate
        {"out.ogg", "--quality 6", "  192000", "-q 6"},
        {"out.ogg", "--bitrate 160", "  160000", "-q 5"},
        {"out.opus", "--bitrate 96", "", "96 kbit/s"},
        {"out.opus", "--quality 10", "", "512 kbit/s"},
        {"out.mp3", "", "BitrateMode.VBR -V 2 ", "-V 2"},  // the defaults
        {"out.ogg", "", "  160000", "-q 5"},
        {"out.opus", "", "", "128 kbit/s"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.options);
        const json encoder = Process("noise.wav", c.output, c.options)["output"]["encoder"];
        EXPECT_EQ(encoder["setting"], c.setting);
        EXPECT_EQ(encoder["from"], *c.options ? std::string(c.options).substr(0, std::string(c.options).find(' '))
                                               : std::string("default"));
        if (*c.mutagen) {
            const std::string read = Mutagen(c.output);
            EXPECT_EQ(read.find(c.mutagen), 0u) << read;
        }
    }
    // A lossless output has no setting.
    EXPECT_TRUE(Process("noise.wav", "out.flac", "--quality 5")["output"]["encoder"].is_null());
}

TEST_F(HostLossy, BadSettingsAreRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* options;
        const char* output;
        const char* says;
    } kCases[] = {
        {"--quality 11", "out.mp3", "--quality must be a number from 0 to 10"},
        {"--quality -1", "out.mp3", "--quality must be a number from 0 to 10"},
        {"--bitrate 5", "out.mp3", "--bitrate must be a number from 6 to 2048 kbit/s"},
        {"--quality 5 --bitrate 128", "out.mp3", "--quality and --bitrate both set the encoder"},
        {"--rate 44100.5", "out.wav", "--rate must be a whole number from 1000 to 768000 Hz"},
        {"--rate 44100", "out.opus", "Opus holds 8000, 12000, 16000, 24000 and 48000 Hz only"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove(dir->File(c.output));
        const Result r = RunCommand(kHost + " process " + F("noise.wav") + " " + F(c.output) + " " + c.options);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir->File(c.output)));
    }
}

class HostRate : public HostLossy {};

TEST_F(HostRate, OpusFrom44100HzIsWrittenAt48000HzWithTheLengthOfTheRate) {
    constexpr int kFrames = 66150;  // 1.5 s
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + F("cd.wav") + " synth 1.5 sine 440 gain -6").status, 0);
    const Result summary = RunCommand(kHost + " process " + F("cd.wav") + " " + F("cd.opus"));
    ASSERT_EQ(summary.status, 0) << summary.output;
    EXPECT_NE(summary.output.find("resampled 44100 Hz -> 48000 Hz"), std::string::npos) << summary.output;
    EXPECT_NE(summary.output.find("Opus holds"), std::string::npos) << summary.output;
    const json file = Process("cd.wav", "cd.opus");
    EXPECT_EQ(file["output"]["sampleRate"], 48000);
    EXPECT_EQ(file["output"]["frames"], 72000);
    EXPECT_EQ(file["output"]["resampled"]["from"], 44100);
    EXPECT_EQ(file["input"]["frames"], kFrames);
    // ffmpeg's decode: 48 kHz, 1.5 s less nothing (its pre-skip removed).
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + F("cd.opus") + " -c:a pcm_f32le " + F("decoded.wav")).status, 0);
    const Sound decoded = ReadSound(dir->File("decoded.wav"));
    EXPECT_EQ(decoded.rate, 48000);
    EXPECT_EQ(decoded.Frames(), 72000u);
    EXPECT_NEAR(decoded.Peak(0, 24000, 48000), 0.8, 0.05);  // the target reached through the resampler
}

TEST_F(HostRate, AResampledOutputIsSoxsResamplingOfTheEffectsOutput) {
    // The effect bypassed, so that the host's output is its resampler's
    // alone: against sox's `rate -v` of the same file, in floats.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + F("tones.wav") + " synth 1 sine 440 sine 3000 gain -6").status,
              0);
    const Result r = RunCommand(kHost + " process -q --bypass --rate 48000 --format float " + F("tones.wav") + " " +
                                F("host48.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(RunCommand("sox " + F("tones.wav") + " -e floating-point -b 32 " + F("sox48.wav") + " rate -v 48000")
                  .status,
              0);
    const Sound host = ReadSound(dir->File("host48.wav")), sox = ReadSound(dir->File("sox48.wav"));
    EXPECT_EQ(host.rate, 48000);
    ASSERT_EQ(host.Frames(), 48000u);
    ASSERT_EQ(sox.Frames(), host.Frames());
    double most = 0;
    for (size_t f = 1000; f + 1000 < host.Frames(); ++f)
        for (int c = 0; c < 2; ++c) most = std::max(most, std::fabs(host.At(f, c) - sox.At(f, c)));
    EXPECT_LT(most, 1e-3);
}

TEST_F(HostRate, TheOutputPeakIsOfTheSamplesWrittenAndTheirClippingIsWarnedOf) {
    // A sine at a quarter of the rate sampled 45 degrees off its peaks: the
    // effect brings its samples to full scale (-T 100), and the wave between
    // them, which the resampler's samples fall on, peaks 3 dB above.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + F("square.wav") + " synth 1 sine 11025 0 12.5 gain -3").status,
              0);
    const json asFloat = Process("square.wav", "float.wav", "-T 100 --rate 48000 --format float");
    const Sound written = ReadSound(dir->File("float.wav"));
    for (int c = 0; c < 2; ++c) {
        const json& ch = asFloat["channels"][c];
        EXPECT_NEAR(ch["effectPeak"].get<double>(), 1.0, 1e-9);
        EXPECT_DOUBLE_EQ(ch["outputPeak"].get<double>(), written.Peak(c));
        EXPECT_GT(ch["outputPeak"].get<double>(), 1.3);
        EXPECT_EQ(ch["clipped"], 0);
    }
    const json as16 = Process("square.wav", "pcm16.wav", "-T 100 --rate 48000 --format pcm16");
    EXPECT_GT(as16["channels"][0]["clipped"].get<int64_t>(), 0);
    EXPECT_DOUBLE_EQ(as16["channels"][0]["outputPeak"].get<double>(), 1.0);
    bool warned = false;
    for (const auto& warning : as16["warnings"]) warned = warned || warning.get<std::string>().find("clipped") != std::string::npos;
    EXPECT_TRUE(warned) << as16["warnings"].dump();
}

TEST_F(HostRate, WhatCountsTheInputsSamplesIsLeftOutAndBextsTimeIsCountedAtTheNewRate) {
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + F("marked.wav") + " synth 1 sine 440 gain -6").status, 0);
    // A cue point at frame 22050 with its label, and a bext chunk whose time
    // reference is 441000 samples (10 s after midnight).
    const std::string tool = "/usr/bin/python3 " + std::string(std::getenv("TARGETON_TEST_DATA")) + "/chunk_tool.py ";
    const std::string cue = "01000000" "01000000" "22560000" "64617461" "00000000" "00000000" "22560000";
    std::string bext(602 * 2, '0');
    bext.replace(338 * 2, 16, "a8ba060000000000");  // 441000, little-endian
    const std::string label = "6164746c" "6c61626c" "0a000000" "01000000" "68616c6600";  // adtl, labl "half"
    for (const std::string& chunk : {"'cue ' hex:" + cue, "bext hex:" + bext, "LIST hex:" + label + "00"})
        ASSERT_EQ(RunCommand(tool + "insert " + F("marked.wav") + " data " + chunk).status, 0) << chunk;
    const json file = Process("marked.wav", "marked48.wav", "--rate 48000");
    const std::string notCarried = file["metadata"]["notCarried"].dump();
    EXPECT_NE(notCarried.find("cue"), std::string::npos) << notCarried;
    EXPECT_NE(notCarried.find("resampled"), std::string::npos) << notCarried;
    const Result listed = RunCommand(tool + "list " + F("marked48.wav"));
    ASSERT_EQ(listed.status, 0) << listed.output;
    const json chunks = json::parse(listed.output);
    std::string ids, bextOut;
    for (const auto& c : chunks) {
        ids += c[0].get<std::string>() + ",";
        if (c[0] == "bext") bextOut = c[2].get<std::string>();
    }
    EXPECT_EQ(ids.find("cue "), std::string::npos) << ids;
    EXPECT_EQ(ids.find("LIST"), std::string::npos) << ids;
    ASSERT_GE(bextOut.size(), 346u * 2) << ids;
    EXPECT_EQ(bextOut.substr(338 * 2, 16), "0053070000000000");  // 480000 = 10 s at 48 kHz
}

}  // namespace
