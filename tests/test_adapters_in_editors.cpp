// The LV2 and LADSPA plug-ins in the editors people use, driven unattended:
// Ardour (ardour7-lua on its dummy backend), Audacity (on an X server of
// its own, through its scripting pipe) and LMMS (its command-line render).
// Each renders a file whose level steps up at known frames, and every
// sample is held against `targeton process` where the editor hands the
// plug-in blocks of 4096 frames as the reference host does, and against the
// plug-in run here at the editor's own block size where it cannot. Each
// editor runs with a home, a temporary and a runtime directory in the test's
// own directory, and a plug-in the editor does not find fails the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_modules.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

constexpr int kRate = 44100;
// The level rises from 0.1 to 0.3 and to 0.6 of full scale at these frames,
// neither a multiple of 4096, 1024 nor 256.
constexpr size_t kSteps[] = {44100, 88200};

// A tone at the stepped levels (the right channel at half the left's level),
// after `silence` frames of silence, as 16-bit samples so that float and
// double hold them exactly.
std::vector<float> Steps(int channels, size_t frames, size_t silence) {
    std::vector<float> samples(frames * static_cast<size_t>(channels), 0.0f);
    for (size_t i = silence; i < frames; ++i) {
        const double level = i < kSteps[0] ? 0.1 : i < kSteps[1] ? 0.3 : 0.6;
        for (int c = 0; c < channels; ++c) {
            const double value = level * std::sin(static_cast<double>(i) * 0.05 + c) * (c == 1 ? 0.5 : 1.0);
            samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<float>(std::lround(value * 32767.0) / 32768.0);
        }
    }
    return samples;
}

bool WriteSamples(const std::string& file, int channels, const std::vector<float>& samples, int format) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    bool written = false;
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        // libsndfile scales floats by 32767 on the way to 16 bits and by
        // 1/32768 on the way back: the samples go as the integers they are.
        std::vector<short> whole;
        for (float sample : samples) whole.push_back(static_cast<short>(std::lround(sample * 32768.0f)));
        written = sf_writef_short(f, whole.data(), frames) == frames;
    } else {
        written = sf_writef_float(f, samples.data(), frames) == frames;
    }
    return sf_close(f) == 0 && written;
}

// One channel of interleaved samples.
std::vector<float> Channel(const std::vector<float>& samples, int channels, int channel) {
    std::vector<float> one;
    for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += static_cast<size_t>(channels))
        one.push_back(samples[i]);
    return one;
}

// How a test asks for the targets: the plug-in's controls in port order,
// and the reference host's options for the same.
struct Setting {
    const char* name;
    PluginFormat format;
    int channels;
    std::vector<int> controls;  // left, right, lock (mono: the target)
    const char* preset;         // an LV2 preset's label, or null
    std::string ReferenceOptions() const {
        if (preset) return " --left 50 --lock";  // Quiet voice 50 %
        if (channels == 1) return " --left " + std::to_string(controls[0]);
        return " --left " + std::to_string(controls[0]) +
               (controls[2] ? std::string(" --lock") : " --right " + std::to_string(controls[1]));
    }
};

// The frames [first, last] in which two renders differ, run by run.
using Runs = std::vector<std::pair<size_t, size_t>>;

Runs DifferingFrames(const Sound& a, const Sound& b, int channels, size_t frames) {
    Runs runs;
    for (size_t f = 0; f < frames; ++f) {
        bool same = true;
        for (int c = 0; c < channels; ++c) same = same && a.At(f, c) == b.At(f, c);
        if (same) continue;
        if (!runs.empty() && runs.back().second + 1 == f) {
            runs.back().second = f;
        } else {
            runs.emplace_back(f, f);
        }
    }
    return runs;
}

// The first few runs, and how many there are beyond them.
std::string Describe(const Runs& runs) {
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(runs.size(), 4); ++i)
        text += " [" + std::to_string(runs[i].first) + ", " + std::to_string(runs[i].second) + "]";
    if (runs.size() > 4) text += " and " + std::to_string(runs.size() - 4) + " more";
    return runs.empty() ? " none" : text;
}

// The plug-in run here over `samples` in blocks of `block` frames: what a
// host with that block size gives.
Sound RunInBlocks(const Setting& s, const std::vector<float>& samples, uint32_t block) {
    Sound out{s.channels, kRate, 0, {}};
    const std::unique_ptr<AdapterInstance> plugin = MakeAdapter(s.format, s.channels);
    if (!plugin) {
        ADD_FAILURE() << "the plug-in does not load here";
        return out;
    }
    for (size_t i = 0; i < s.controls.size(); ++i) plugin->SetControl(i, static_cast<float>(s.controls[i]));
    std::vector<std::vector<float>> in, result;
    for (int c = 0; c < s.channels; ++c) {
        in.push_back(Channel(samples, s.channels, c));
        result.emplace_back(in.back().size());
    }
    const size_t frames = in[0].size();
    for (size_t at = 0; at < frames; at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - at));
        const float* ins[2] = {in[0].data() + at, s.channels == 2 ? in[1].data() + at : nullptr};
        float* outs[2] = {result[0].data() + at, s.channels == 2 ? result[1].data() + at : nullptr};
        plugin->Run(ins, outs, n);
    }
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < s.channels; ++c) out.samples.push_back(result[static_cast<size_t>(c)][f]);
    return out;
}

// LMMS 1.2 may abort on its way out, its render written ("QThread:
// Destroyed while thread is still running"): that end counts as its success,
// the render being checked sample by sample.
bool LmmsFinished(const Result& r) {
    return r.status == 0 ||
           (r.status == 134 && r.output.find("QThread: Destroyed while thread is still running") != std::string::npos);
}

// Ardour 7.3's luasession may abort while it tears the session down, after
// its work is done (glibc's "free(): invalid next size" and the like, about
// one run in ten under load, with Ardour's own plug-ins as with these): the
// script says when that work is done, and the render is checked sample by
// sample.
bool ArdourFinished(const Result& r, const char* done) {
    return r.output.find(std::string("\n") + done + "\n") != std::string::npos && (r.status == 0 || r.status == 134);
}

class Editors : public testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"home", "tmp", "run", "lv2", "out"}) std::filesystem::create_directory(File(d));
        chmod(File("run").c_str(), 0700);
        // The bundle alone, as an install puts it.
        std::filesystem::create_directory_symlink(TARGETON_BUILD_DIR "/targeton.lv2", File("lv2/targeton.lv2"));
    }
    std::string File(const std::string& name) const { return dir.File(name); }

    // The environment every editor runs in: nothing of the user's, nothing
    // written outside the test's directory.
    std::string Environment() const {
        return "env HOME=" + File("home") + " TMPDIR=" + File("tmp") + " XDG_RUNTIME_DIR=" + File("run") +
               " XDG_CONFIG_HOME=" + File("home/.config") + " XDG_DATA_HOME=" + File("home/.local/share") +
               " XDG_CACHE_HOME=" + File("home/.cache") + " LV2_PATH=" + File("lv2") +
               " LADSPA_PATH=" TARGETON_BUILD_DIR "/ladspa ";
    }

    // `targeton process`'s float output for `input`.
    Sound Reference(const std::string& input, const Setting& s) {
        const std::string out = File("reference.wav");
        const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " process " + input + " " + out +
                                    s.ReferenceOptions() + " --format float --quiet");
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadSound(out);
    }

    TempDir dir;
};

// Ardour 7 on its dummy backend at a 4096-frame buffer gives the reference
// host's output, sample for sample, for both formats, both tracks, the lock
// and a preset of the bundle; at its default buffer (1024) the plug-in's own
// output at 1024-frame blocks. Ardour's Lua imports no file outside its GUI:
// the test records a take on the dummy backend and puts its input in the
// take's files. Ardour fades the first 4096 frames or so after the transport
// starts in (its declick, at either buffer size), so the input begins with
// 4096 frames of silence.
TEST_F(Editors, ArdourRendersAsTheReferenceHostAtItsBufferSize) {
    const std::string script = TARGETON_SOURCE_DIR "/tests/editors/ardour_session.lua";
    const std::string session = File("session");
    const std::string exportDir = File("home/.config/ardour7/export");
    std::filesystem::create_directories(exportDir);
    // Float WAV at the session's rate, no dither, no normalising.
    const std::string presetFile = exportDir + "/targeton-float.preset";
    WriteBytes(presetFile,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<ExportPreset id=\"6a1f3e52-7c4b-4d0e-9b8a-3f2e1d0c9b8a\" name=\"Targeton float\">\n"
               "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
               "  <ExportFilename>\n"
               "    <Folder relative=\"1\" path=\"export\"/>\n"
               "    <Field name=\"label\" enabled=\"1\"/>\n"
               "  </ExportFilename>\n"
               "</ExportPreset>\n");
    const Result recorded = RunCommand(Environment() + "timeout 60 ardour7-lua " + script + " record " + session +
                                       " take 4096 3.5 </dev/null");
    ASSERT_TRUE(ArdourFinished(recorded, "recorded")) << recorded.status << "\n" << recorded.output;

    // The takes, replaced by the input's channels: a mono take and a stereo
    // one of two files (%L, %R), all of one length.
    std::string takes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(session + "/interchange"))
        if (entry.path().parent_path().filename() == "audiofiles") takes = entry.path().parent_path().string();
    ASSERT_FALSE(takes.empty()) << recorded.output;
    const Sound take = ReadSound(takes + "/Take1_Mono-1.wav");
    const size_t frames = take.Frames();
    ASSERT_GT(frames, kSteps[1] + 4096) << "the take is too short";
    constexpr size_t kSilence = 4096;
    const std::vector<float> stereo = Steps(2, frames, kSilence);
    const std::vector<float> left = Channel(stereo, 2, 0);
    constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    ASSERT_TRUE(WriteSamples(takes + "/Take1_Mono-1.wav", 1, left, kFloatWav));
    ASSERT_TRUE(WriteSamples(takes + "/Take1_Stereo-1%L.wav", 1, left, kFloatWav));
    ASSERT_TRUE(WriteSamples(takes + "/Take1_Stereo-1%R.wav", 1, Channel(stereo, 2, 1), kFloatWav));
    const std::string inputs[] = {File("in-1.wav"), File("in-2.wav")};
    ASSERT_TRUE(WriteSamples(inputs[0], 1, left, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(WriteSamples(inputs[1], 2, stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    struct Case {
        Setting setting;
        int buffer;
    } cases[] = {
        {{"LV2, stereo", PluginFormat::Lv2, 2, {90, 70, 0}, nullptr}, 4096},
        {{"LV2, stereo, locked", PluginFormat::Lv2, 2, {90, 70, 1}, nullptr}, 4096},
        {{"LV2, stereo, preset", PluginFormat::Lv2, 2, {}, "Quiet voice 50 %"}, 4096},
        {{"LV2, mono", PluginFormat::Lv2, 1, {90}, nullptr}, 4096},
        {{"LADSPA, stereo", PluginFormat::Ladspa, 2, {90, 70, 0}, nullptr}, 4096},
        {{"LADSPA, mono", PluginFormat::Ladspa, 1, {90}, nullptr}, 4096},
        {{"LV2, stereo, Ardour's default buffer", PluginFormat::Lv2, 2, {90, 70, 0}, nullptr}, 1024},
    };
    for (const Case& c : cases) {
        const Setting& s = c.setting;
        SCOPED_TRACE(s.name);
        const bool lv2 = s.format == PluginFormat::Lv2;
        const std::string plugin = lv2 ? (s.channels == 2 ? "urn:targeton:stereo" : "urn:targeton:mono")
                                       : (s.channels == 2 ? "5548034" : "5548033");
        std::string command = Environment() + "timeout 60 ardour7-lua " + script + " render " + session + " take " +
                              std::to_string(c.buffer) + (s.channels == 2 ? " Stereo " : " Mono ") +
                              (lv2 ? "lv2 " : "ladspa ") + plugin + " '" + (s.preset ? s.preset : "-") + "' " +
                              presetFile + " " + File("out");
        for (int value : s.controls) command += " " + std::to_string(value);
        std::filesystem::remove_all(File("out"));
        std::filesystem::create_directory(File("out"));
        const Result r = RunCommand(command + " </dev/null");
        ASSERT_TRUE(ArdourFinished(r, "exported")) << command << "\n" << r.status << "\n" << r.output;
        ASSERT_NE(r.output.find(lv2 ? "processor: Targeton LV2 (" : "processor: Targeton LADSPA ("), std::string::npos)
            << r.output;
        // The export's one file, named as Ardour names it.
        std::string rendered;
        for (const auto& entry : std::filesystem::directory_iterator(File("out"))) rendered = entry.path().string();
        ASSERT_FALSE(rendered.empty()) << r.output;
        const Sound out = ReadSound(rendered);
        ASSERT_EQ(out.channels, 2);
        ASSERT_EQ(out.Frames(), frames);
        // The mono track has one output, into the master's left input.
        Sound heard{s.channels, kRate, 0, {}};
        for (size_t f = 0; f < frames; ++f)
            for (int ch = 0; ch < s.channels; ++ch) heard.samples.push_back(out.At(f, ch));
        if (s.channels == 1) {
            EXPECT_EQ(out.Peak(1), 0.0);
        }
        const Sound expected = c.buffer == 4096 ? Reference(inputs[s.channels - 1], s)
                                                : RunInBlocks(s, s.channels == 2 ? stereo : left, 1024);
        ASSERT_EQ(expected.Frames(), frames);
        EXPECT_EQ(Describe(DifferingFrames(heard, expected, s.channels, frames)), " none");
        EXPECT_NEAR(heard.Peak(0, kSteps[1] + 1024), s.preset ? 0.5 : s.controls[0] * 0.01, 1e-6);
    }
}

// A name as Audacity keys its settings with it: base64, each '=' escaped.
std::string AudacityKey(const std::string& name) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string key;
    for (size_t i = 0; i < name.size(); i += 3) {
        const size_t n = std::min<size_t>(3, name.size() - i);
        unsigned bits = 0;
        for (size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? static_cast<unsigned char>(name[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) key += k <= n ? std::string(1, kDigits[(bits >> (18 - 6 * k)) & 63]) : "\\=";
    }
    return key;
}

// The command Audacity's scripting makes of an effect's name.
std::string AudacityCommand(std::string name) {
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"LV2", "Lv2"}, {"LADSPA", "Ladspa"}})
        if (const size_t at = name.find(from); at != std::string::npos) name.replace(at, from.size(), to);
    return name;
}

// Audacity 3.2 under Xvfb, driven through mod-script-pipe (Import2, the
// effect, Export2): it hands both formats blocks of 4096 frames or more,
// and its output is the reference host's, sample for sample, for stereo and
// mono tracks and the lock.
// Audacity takes a scripted effect's control values and ignores them for
// LV2 and LADSPA effects, so the settings are seeded in its
// pluginsettings.cfg, as its effect dialog leaves them, before it starts.
// Its pipes have fixed names in /tmp: it runs in a mount namespace whose
// /tmp is the test's own.
TEST_F(Editors, AudacityRendersAsTheReferenceHost) {
    constexpr size_t kFrames = 132300;
    constexpr uint32_t kBlock = 4096;
    const std::vector<float> stereo = Steps(2, kFrames, 0);
    const std::vector<float> left = Channel(stereo, 2, 0);
    const std::string inputs[] = {File("in-1.wav"), File("in-2.wav")};
    ASSERT_TRUE(WriteSamples(inputs[0], 1, left, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(WriteSamples(inputs[1], 2, stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    struct Case {
        Setting setting;
        const char* name;   // as Audacity lists it
        const char* ports;  // its names for the controls, in port order
        int defaults[3];    // the plug-in's, as Audacity states them
    } cases[] = {
        {{"LV2, stereo", PluginFormat::Lv2, 2, {90, 70, 0}, nullptr},
         "Targeton LV2 (stereo)",
         "Left_target Right_target Lock",
         {80, 80, 0}},
        {{"LADSPA, stereo, locked", PluginFormat::Ladspa, 2, {90, 70, 1}, nullptr},
         "Targeton LADSPA (stereo)",
         "Left_target_(%) Right_target_(%) Lock",
         {100, 100, 0}},
        {{"LV2, mono", PluginFormat::Lv2, 1, {60}, nullptr}, "Targeton LV2 (mono)", "Target", {80}},
        {{"LADSPA, mono", PluginFormat::Ladspa, 1, {90}, nullptr}, "Targeton LADSPA (mono)", "Target_(%)", {100}},
    };
    const std::string config = File("home/.config/audacity");
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(File("tmp/audacity"));
    std::string settings = "pluginsettingsversion=1.0\n[pluginsettings]\n";
    std::string commands;
    for (const Case& c : cases) {
        const Setting& s = c.setting;
        const std::string key =
            "[pluginsettings/base64\\:" +
            AudacityKey(std::string("Effect_") + (s.format == PluginFormat::Lv2 ? "LV2" : "LADSPA") + "_Brenmoor Ltd_" +
                        c.name);
        const auto parameters = [&c](const std::vector<int>& values) {
            std::string text, ports = c.ports;
            for (size_t i = 0; i < values.size(); ++i) {
                const size_t end = ports.find(' ');
                text += (i ? " " : "") + ports.substr(0, end) + "=\"" + std::to_string(values[i]) + "\"";
                ports = end == std::string::npos ? "" : ports.substr(end + 1);
            }
            return text;
        };
        // Without its factory defaults marked as saved, Audacity saves them
        // over the current settings when it first opens the effect.
        settings += key + "]\n" + key + "/private]\n" + key + "/private/FactoryDefaults]\nParameters=" +
                    parameters(std::vector<int>(c.defaults, c.defaults + s.controls.size())) + "\nInitialized=1\n" +
                    key + "/private/CurrentSettings]\nParameters=" + parameters(s.controls) + "\n";
        const std::string id = AudacityCommand(c.name);
        commands += "Import2: Filename=" + inputs[s.channels - 1] + "\nSelectAll:\n" + id +
                    ":\nExport2: Filename=" + File(std::string("out/") + id + ".wav") +
                    " NumChannels=" + std::to_string(s.channels) + "\nSelectAll:\nRemoveTracks:\n";
    }
    WriteBytes(config + "/pluginsettings.cfg", settings);
    // Without the splash screen's setting and the version Audacity resets
    // the file and opens a welcome dialog that holds the pipe; the module's
    // time is the .so's, or Audacity asks whether to load it. Float WAV out.
    struct stat module {};
    const char* modulePath = "/usr/lib/audacity/modules/mod-script-pipe.so";
    ASSERT_EQ(stat(modulePath, &module), 0) << "no mod-script-pipe: is Audacity installed?";
    char moduleTime[32];
    std::strftime(moduleTime, sizeof moduleTime, "%Y-%m-%dT%H:%M:%S", std::localtime(&module.st_mtime));
    WriteBytes(config + "/audacity.cfg", std::string("PrefsVersion=1.1.1r1\n[GUI]\nShowSplashScreen=0\n[Version]\n"
                                                     "Major=3\nMinor=2\nMicro=4\n[Directories]\nTempDir=") +
                                             File("tmp/audacity") +
                                             "\n[Module]\nmod-script-pipe=1\n[ModulePath]\n"
                                             "mod-script-pipe=" +
                                             modulePath + "\n[ModuleDateTime]\nmod-script-pipe=" + moduleTime +
                                             "\n[FileFormats]\n[FileFormats/ExportFormat_SF1_Type]\n"
                                             "WAV_10000=6\n");
    WriteBytes(File("commands"), commands);

    // Where the test's directory is under /tmp, it is mounted back at its
    // own path inside the private /tmp.
    const std::filesystem::path root = std::filesystem::canonical(dir.Path());
    const std::filesystem::path below = root.lexically_relative("/tmp");
    std::string mountBack;
    if (!below.empty() && *below.begin() != "..") {
        std::filesystem::create_directories(File("tmp") / below);
        mountBack = "mount --bind " + root.string() + " " + (File("tmp") / below).string() + " && ";
    }
    const Result r = RunCommand(Environment() + "timeout 50 unshare -m sh -c 'mount --make-rprivate / && " + mountBack +
                                "mount --rbind " + File("tmp") + " /tmp && exec /usr/bin/python3 " +
                                TARGETON_SOURCE_DIR "/tests/editors/drive_audacity.py " + File("commands") + " " +
                                File("audacity.log") + "' </dev/null");
    ASSERT_EQ(r.status, 0) << r.output << "\n" << ReadBytes(File("audacity.log"));

    for (const Case& c : cases) {
        const Setting& s = c.setting;
        SCOPED_TRACE(s.name);
        const std::string id = AudacityCommand(c.name);
        const Sound out = ReadSound(File("out/" + id + ".wav"));
        ASSERT_EQ(out.channels, s.channels);
        ASSERT_EQ(out.Frames(), kFrames);
        const Sound reference = Reference(inputs[s.channels - 1], s);
        EXPECT_EQ(Describe(DifferingFrames(out, reference, s.channels, kFrames)), " none");
        // Not a smaller block: the plug-in's output at 2048-frame blocks
        // differs (any block of 4096 frames or more gives the same output,
        // the plug-in taking a larger one 4096 frames at a time).
        EXPECT_NE(Describe(DifferingFrames(out, RunInBlocks(s, s.channels == 2 ? stereo : left, kBlock / 2), s.channels,
                                           kFrames)),
                  " none");
        EXPECT_NEAR(out.Peak(0, kSteps[1] + kBlock), s.controls[0] * 0.01, 1e-6);
    }
}

// LMMS 1.2 renders at 256-frame periods whatever its settings say: its
// output is the plug-in's at 256-frame blocks, sample for sample, and the
// reference host's everywhere but where a 4096-frame block lowers the quiet
// frames before a step with it. LMMS drops a clip's last period. A plug-in
// LMMS does not find is only a line of its log, and the render goes on dry.
TEST_F(Editors, LmmsRendersAsThePlugInAtItsPeriod) {
    constexpr size_t kFrames = 132300, kPeriod = 256;
    const std::vector<float> stereo = Steps(2, kFrames, 0);
    const std::string input = File("in-2.wav");
    ASSERT_TRUE(WriteSamples(input, 2, stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const Setting settings[] = {{"LADSPA, stereo", PluginFormat::Ladspa, 2, {90, 70, 0}, nullptr},
                                {"LADSPA, stereo, locked", PluginFormat::Ladspa, 2, {90, 70, 1}, nullptr}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        // A sample track whose clip is the input, with the plug-in in its
        // effect chain (wet only), at 120 BPM: 192 ticks a bar of 2 s.
        std::string ports;
        for (size_t i = 0; i < s.controls.size(); ++i)
            ports += "<port0" + std::to_string(i) + " data=\"" + std::to_string(s.controls[i]) + "\"/>";
        WriteBytes(File("project.mmp"),
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE lmms-project>\n"
                   "<lmms-project creator=\"LMMS\" version=\"1.0\" type=\"song\" creatorversion=\"1.2.2\">\n"
                   "<head timesig_numerator=\"4\" bpm=\"120\" timesig_denominator=\"4\" mastervol=\"100\" "
                   "masterpitch=\"0\"/>\n<song><trackcontainer type=\"song\">\n"
                   "<track muted=\"0\" name=\"Input\" solo=\"0\" type=\"2\"><sampletrack vol=\"100\" pan=\"0\">"
                   "<fxchain enabled=\"1\" numofeffects=\"1\"><effect autoquit=\"0\" gate=\"0\" wet=\"1\" "
                   "name=\"ladspaeffect\" on=\"1\" autoquit_numerator=\"1\" autoquit_denominator=\"1\" "
                   "syncmode=\"0\"><ladspacontrols ports=\"" +
                       std::to_string(s.controls.size()) + "\">" + ports +
                       "</ladspacontrols><key><attribute name=\"file\" value=\"targeton\"/>"
                       "<attribute name=\"plugin\" value=\"targeton_stereo\"/></key></effect></fxchain>"
                       "</sampletrack><sampletco muted=\"0\" pos=\"0\" len=\"384\" src=\"" +
                       input +
                       "\"/></track>\n</trackcontainer><fxmixer><fxchannel muted=\"0\" num=\"0\" name=\"Master\" "
                       "volume=\"1\" soloed=\"0\"><fxchain enabled=\"0\" numofeffects=\"0\"/></fxchannel>"
                       "</fxmixer></song>\n</lmms-project>\n");
        // Float output at the input's rate without oversampling: otherwise
        // LMMS resamples the clip.
        const std::string out = File("out/lmms.wav");
        std::filesystem::remove(out);
        const Result r = RunCommand(Environment() + "QT_QPA_PLATFORM=offscreen timeout 60 lmms --allowroot render " +
                                    File("project.mmp") + " -o " + out + " -f wav -a -s 44100 -x 1 </dev/null");
        ASSERT_TRUE(LmmsFinished(r)) << r.status << "\n" << r.output;
        ASSERT_EQ(r.output.find("Unknown LADSPA plugin"), std::string::npos) << r.output;
        const Sound rendered = ReadSound(out);
        ASSERT_EQ(rendered.channels, 2);
        const size_t kept = kFrames / kPeriod * kPeriod;  // the clip's last period is dropped
        ASSERT_GE(rendered.Frames(), kFrames);
        EXPECT_EQ(rendered.Peak(0, kept, kFrames), 0.0);

        const Sound own = RunInBlocks(s, stereo, kPeriod);

        EXPECT_EQ(Describe(DifferingFrames(rendered, own, 2, kept)), " none");
        // Against the reference host: the frames from the start of the
        // 4096-frame block holding a step to the start of the 256-frame one
        // (the step at 88200 takes its peak later in a 256-frame block, so
        // its block differs too).
        const Sound reference = Reference(input, s);
        EXPECT_EQ(Describe(DifferingFrames(rendered, reference, 2, kept)), " [40960, 44031] [86016, 88319]");
    }
}

// Without the plug-in LMMS still renders, dry, and ends as it does with
// it: the log is what tells.
TEST_F(Editors, LmmsWithoutThePlugInOnlySaysSoInItsLog) {
    const std::string input = File("in-2.wav");
    ASSERT_TRUE(WriteSamples(input, 2, Steps(2, 44100, 0), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    WriteBytes(File("project.mmp"),
               "<?xml version=\"1.0\"?>\n<!DOCTYPE lmms-project>\n<lmms-project version=\"1.0\" type=\"song\" "
               "creatorversion=\"1.2.2\"><head bpm=\"120\" timesig_numerator=\"4\" timesig_denominator=\"4\" "
               "mastervol=\"100\"/><song><trackcontainer type=\"song\"><track name=\"Input\" type=\"2\">"
               "<sampletrack vol=\"100\" pan=\"0\"><fxchain enabled=\"1\" numofeffects=\"1\"><effect wet=\"1\" "
               "name=\"ladspaeffect\" on=\"1\"><ladspacontrols ports=\"1\"><port00 data=\"90\"/></ladspacontrols>"
               "<key><attribute name=\"file\" value=\"targeton\"/><attribute name=\"plugin\" "
               "value=\"targeton_nonesuch\"/></key></effect></fxchain></sampletrack><sampletco pos=\"0\" "
               "len=\"192\" src=\"" +
                   input + "\"/></track></trackcontainer></song></lmms-project>\n");
    const Result r = RunCommand(Environment() + "QT_QPA_PLATFORM=offscreen timeout 60 lmms --allowroot render " +
                                File("project.mmp") + " -o " + File("out/dry.wav") + " -f wav -a -s 44100 -x 1");
    EXPECT_TRUE(LmmsFinished(r)) << r.status << "\n" << r.output;
    EXPECT_NE(r.output.find("Unknown LADSPA plugin targeton_nonesuch requested"), std::string::npos) << r.output;
    const Sound dry = ReadSound(File("out/dry.wav")), in = ReadSound(input);
    ASSERT_GE(dry.Frames(), in.Frames());
    EXPECT_EQ(Describe(DifferingFrames(dry, in, 2, in.Frames() / 256 * 256)), " none");
}

}  // namespace
