// Files of more than two channels through the reference host: the plug-in
// stays a stereo effect, and the host runs a stream of it for each pair of
// the file's layout (a last odd channel as a mono stream). Every channel of
// the output is held against the same stereo effect run on its pair alone,
// taken out of the file by sox; files made by ffmpeg and sox, in the
// containers' own channel orders, the speakers read back by ffprobe.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plugin/instance.h"
#include "plugin/plugin_library.h"
#include "sound/flow/channel_streams.h"
#include "sound/flow/flow.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

Result Shell(const TempDir& dir, const std::string& command) {
    return RunCommand("cd '" + dir.Path().string() + "' && " + command + " 2>&1");
}
Result Host(const TempDir& dir, const std::string& arguments) {
    return Shell(dir, TARGETON_HOST_PATH " " + arguments);
}

// Each channel a tone of its own that grows over the file (so that the
// running gain changes block by block), louder channel by channel: 0.05,
// 0.1, ... at the end. `layout` as ffmpeg names it.
void MakeWithFfmpeg(const TempDir& dir, const std::string& file, const std::string& layout, int channels,
                    const std::string& codec, std::vector<double> levels = {}) {
    std::string exprs;
    for (int c = 0; c < channels; ++c)
        exprs += (c ? "|" : "") + std::to_string(levels.empty() ? 0.05 * (c + 1) : levels[static_cast<size_t>(c)]) +
                 "*(0.3+t/3)*sin(" + std::to_string(200 + 37 * c) + "*t)";
    const Result made = Shell(dir, "ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs='" + exprs + "':c=" + layout +
                                       ":d=2:s=44100\" -c:a " + codec + " " + file);
    ASSERT_EQ(made.status, 0) << made.output;
}

// The speakers ffprobe reads in a file: "5.1", "7.1", "5.1(side)".
std::string FfprobeLayout(const TempDir& dir, const std::string& file) {
    const Result probe =
        Shell(dir, "ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 " + file + " | tr -d '\\n'");
    return probe.output;
}

// The groups of a layout by position (1-based, as sox's remix takes them).
struct Case {
    const char* name;
    const char* layout;  // ffmpeg's
    int channels;
    const char* made;    // the input's name (its container)
    const char* codec;
    std::vector<std::vector<int>> groups;
    const char* probed;  // what ffprobe reads in the output
};

class HostSurround : public testing::Test {
protected:
    TempDir dir;
};

TEST_F(HostSurround, EveryChannelIsTheStereoEffectOnItsPairAlone) {
    const std::vector<Case> cases = {
        {"5.1 WAV, extensible", "5.1", 6, "in.wav", "pcm_s16le", {{1, 2}, {3, 4}, {5, 6}}, "5.1"},
        {"7.1 WAV, extensible", "7.1", 8, "in.wav", "pcm_s24le", {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, "7.1"},
        {"5.1 FLAC, its mask comment", "5.1", 6, "in.flac", "flac", {{1, 2}, {3, 4}, {5, 6}}, "5.1"},
        {"5.0: the centre alone, a mono stream", "5.0", 5, "in.wav", "pcm_s16le", {{1, 2}, {3}, {4, 5}}, "5.0"},
        {"6.1: the back centre alone", "6.1", 7, "in.wav", "pcm_s16le", {{1, 2}, {3, 4}, {5}, {6, 7}}, "6.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWithFfmpeg(dir, c.made, c.layout, c.channels, c.codec);
        const Result run = Host(dir, std::string("process ") + c.made + " out.wav --format double -l 90 -r 70");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(FfprobeLayout(dir, "out.wav"), c.probed);
        const Sound out = ReadSound(dir.File("out.wav"));
        ASSERT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.format, SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE);
        for (const auto& group : c.groups) {
            std::string remix;
            for (int ch : group) remix += " " + std::to_string(ch);
            ASSERT_EQ(Shell(dir, std::string("sox ") + c.made + " -e floating-point -b 32 pair.wav remix" + remix).status, 0);
            const Result alone = Host(dir, "process pair.wav pair-out.wav --format double -q -l 90 -r 70");
            ASSERT_EQ(alone.status, 0) << alone.output;
            const Sound pair = ReadSound(dir.File("pair-out.wav"));
            ASSERT_EQ(pair.Frames(), out.Frames());
            for (size_t k = 0; k < group.size(); ++k)
                for (size_t f = 0; f < out.Frames(); ++f)
                    ASSERT_EQ(out.At(f, group[k] - 1), pair.At(f, static_cast<int>(k)))
                        << "channel " << group[k] << ", frame " << f;  // bit for bit
        }
    }
}

// Ogg Vorbis holds its channels in Vorbis order (5.1 as FL FC FR BL BR
// LFE): each channel is found by its speaker on the way in and goes to its
// speaker on the way out, as ffmpeg's decoder reads them.
TEST_F(HostSurround, VorbisOrderIsReadAndWrittenBySpeaker) {
    // Levels far apart (Vorbis codes the LFE coarsely: its peak comes out a
    // quarter higher), in WAVE order.
    MakeWithFfmpeg(dir, "in.wav", "5.1", 6, "pcm_s16le", {0.1, 0.2, 0.3, 0.03, 0.4, 0.5});
    ASSERT_EQ(Shell(dir, "ffmpeg -v error -y -i in.wav -c:a libvorbis -q:a 8 in.ogg").status, 0);
    const Result read = Host(dir, "process in.ogg out.wav -q --bypass");
    ASSERT_EQ(read.status, 0) << read.output;
    const Sound fromOgg = ReadSound(dir.File("out.wav")), original = ReadSound(dir.File("in.wav"));
    ASSERT_EQ(fromOgg.channels, 6);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(fromOgg.Peak(c), original.Peak(c), 0.03) << "channel " << c;
    EXPECT_EQ(FfprobeLayout(dir, "out.wav"), "5.1");
    // Written: ffmpeg picks each speaker out of our Ogg by its name.
    ASSERT_EQ(Host(dir, "process in.wav out.ogg -q --bypass").status, 0);
    const char* names[] = {"FL", "FR", "FC", "LFE", "BL", "BR"};
    for (int c = 0; c < 6; ++c) {
        const Result picked = Shell(dir, std::string("ffmpeg -v error -y -i out.ogg -af 'pan=mono|c0=") + names[c] +
                                             "' -c:a pcm_f32le picked.wav");
        ASSERT_EQ(picked.status, 0) << picked.output;
        EXPECT_NEAR(ReadSound(dir.File("picked.wav")).Peak(0), original.Peak(c), 0.03) << names[c];
    }
    // The report names every channel by its speaker, in WAVE order.
    const Result report = Host(dir, "analyze in.ogg --json - -q");
    ASSERT_EQ(report.status, 0) << report.output;
    EXPECT_NE(report.output.find("\"name\": \"5.1 (FL FR FC LFE BL BR)\""), std::string::npos) << report.output;
}

// The mask goes where the container holds it: WAV (always extensible for
// more than two channels), RF64, FLAC's WAVEFORMATEXTENSIBLE_CHANNEL_MASK
// comment, W64's format chunk made extensible, and back; a WAV that sox writes without a stated mask gets the
// count's usual speakers.
TEST_F(HostSurround, TheLayoutIsKeptThroughEveryContainerThatHoldsIt) {
    MakeWithFfmpeg(dir, "side.wav", "5.1(side)", 6, "pcm_s16le");
    for (const char* hop : {"a.flac", "a.rf64", "a.wav", "a.w64"}) {
        SCOPED_TRACE(hop);
        ASSERT_EQ(Host(dir, std::string("process side.wav ") + hop + " -q").status, 0);
        ASSERT_EQ(Host(dir, std::string("process ") + hop + " back.wav -q").status, 0);
        EXPECT_EQ(FfprobeLayout(dir, "back.wav"), "5.1(side)");
    }
    EXPECT_EQ(FfprobeLayout(dir, "a.w64"), "5.1(side)");
    const Result flac = Shell(dir, "metaflac --list a.flac | grep -c WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F");
    EXPECT_EQ(flac.output, "1\n");  // one, not one carried beside one written
    ASSERT_EQ(Host(dir, "process a.flac again.flac -q").status, 0);
    EXPECT_EQ(Shell(dir, "metaflac --list again.flac | grep -c WAVEFORMATEXTENSIBLE_CHANNEL_MASK").output, "1\n");
    // sox's 4-channel WAV: quad by the count.
    ASSERT_EQ(Shell(dir, "sox -n -r 44100 -c 4 -b 16 quad.wav synth 1 sine 300 vol 0.3").status, 0);
    const Result quad = Host(dir, "process quad.wav quad-out.wav");
    ASSERT_EQ(quad.status, 0) << quad.output;
    EXPECT_NE(quad.output.find("quad (FL FR BL BR), through 2 streams of the plug-in: FL+FR, BL+BR"),
              std::string::npos)
        << quad.output;
    EXPECT_EQ(ReadSound(dir.File("quad-out.wav")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
}

// --channel-targets by position and by name; lists that do not fit a file
// fail it, naming its layout; MP3 beyond two channels is refused before
// anything is written, naming the containers that hold them.
TEST_F(HostSurround, ChannelTargetsAndRefusals) {
    MakeWithFfmpeg(dir, "in.wav", "5.1", 6, "pcm_s16le");
    for (const std::string list : {"80,70,60,50,40,30", "BR=30,BL=40,LFE=50,FC=60,FR=70,FL=80"}) {
        SCOPED_TRACE(list);
        const Result run = Host(dir, "process in.wav out.wav --format double --json r.json -q --channel-targets " + list);
        ASSERT_EQ(run.status, 0) << run.output;
        const Sound out = ReadSound(dir.File("out.wav"));
        const double wanted[] = {0.8, 0.7, 0.6, 0.5, 0.4, 0.3};
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(out.Peak(c), wanted[c], 1e-9) << "channel " << c;
        EXPECT_EQ(Shell(dir, "grep -c '\"target\": 50' r.json").output, "1\n");
    }
    struct Refusal {
        std::string arguments, says;
        int status = 1;
    };
    const std::vector<Refusal> refusals = {
        {"process in.wav x.wav --channel-targets 80,80", "2 targets for 6 channels: in.wav has 5.1 (FL FR FC LFE BL BR)", 2},
        {"process in.wav x.wav --channel-targets FL=80,XX=70", "no channel named XX: in.wav has 5.1", 2},
        {"process in.wav x.wav --channel-targets FL=80,FR=80", "no target for FC LFE BL BR: in.wav has 5.1", 2},
        {"process in.wav x.wav --channel-targets FL=80,70", "give every channel by name", 2},
        {"process in.wav x.wav --channel-targets 80,loud", "'loud' is not a target", 2},
        {"process in.wav x.mp3", "x.mp3: the mp3 container cannot hold 6 channels; these can: wav, flac"},
        {"process in.wav x.wav --gain fixed --same-gain --channel-targets 80,80,80,80,80,70", "must be equal", 2},
    };
    // In a batch, a list that does not fit one file fails that file alone.
    MakeWithFfmpeg(dir, "stereo.wav", "stereo", 2, "pcm_s16le");
    const Result batch = Host(dir, "process in.wav stereo.wav -o out -q --channel-targets FL=80,FR=70");
    EXPECT_EQ(batch.status, 1) << batch.output;
    EXPECT_NE(batch.output.find("no target for FC LFE BL BR: in.wav has 5.1"), std::string::npos) << batch.output;
    EXPECT_NE(batch.output.find("no channel named FL: stereo.wav has stereo (left right)"), std::string::npos)
        << batch.output;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.arguments);
        const Result run = Host(dir, r.arguments);
        EXPECT_EQ(run.status, r.status);
        EXPECT_NE(run.output.find(r.says), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.wav")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.mp3")));
    }
}

// --gain fixed across every channel: one gain per channel, each the
// plug-in's; --same-gain: one for all, the balance between them kept.
TEST_F(HostSurround, FixedAndSameGainAcrossAllChannels) {
    MakeWithFfmpeg(dir, "in.wav", "5.1", 6, "pcm_s16le");
    const Sound in = ReadSound(dir.File("in.wav"));
    ASSERT_EQ(Host(dir, "process in.wav fixed.wav --format double --gain fixed -q -T 90").status, 0);
    ASSERT_EQ(Host(dir, "process in.wav same.wav --format double --gain fixed --same-gain -q -T 90").status, 0);
    const Sound fixed = ReadSound(dir.File("fixed.wav")), same = ReadSound(dir.File("same.wav"));
    double loudest = 0;
    for (int c = 0; c < 6; ++c) loudest = std::max(loudest, in.Peak(c));
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(fixed.Peak(c), 0.9, 1e-9) << c;
        const double gain = 0.9 / loudest;
        for (size_t f = 0; f < in.Frames(); f += 97) {
            ASSERT_NEAR(same.At(f, c), in.At(f, c) * gain, 1e-12) << c << " " << f;
            ASSERT_NEAR(fixed.At(f, c), in.At(f, c) * (0.9 / in.Peak(c)), 1e-12) << c << " " << f;
        }
    }
}

// More channels of 16-bit PCM go as the file's own samples, a channel at a
// time: the same bytes as libsndfile's doubles, clipping beyond full scale
// included (TARGETON_PCM16=0 takes the doubles' path).
TEST_F(HostSurround, SixteenBitSamplesGiveLibsndfilesBytes) {
    MakeWithFfmpeg(dir, "in.wav", "7.1", 8, "pcm_s16le");
    for (const std::string options : {"", "-T 190", "--gain fixed -T 150"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Host(dir, "process in.wav direct.wav -q " + options).status, 0);
        ASSERT_EQ(Shell(dir, "TARGETON_PCM16=0 " TARGETON_HOST_PATH " process in.wav doubles.wav -q " + options).status,
                  0);
        EXPECT_EQ(Shell(dir, "cmp direct.wav doubles.wav && echo same").output, "same\n");
    }
}

// The streams of one layout, opened by the caller, carry over several files
// in turn (an album through one running effect): the second file starts
// from the running peak the first left. Opened by RunFlow, they are the
// file's own and closed after it.
class ChannelsInMemory final : public host::FlowReader {
public:
    ChannelsInMemory(int channels, double level, size_t frames) : channels(channels), level(level), frames(frames) {}
    const std::string& Name() const override { return name; }
    int Channels() const override { return channels; }
    int SampleRate() const override { return 44100; }
    int64_t StatedFrames() const override { return static_cast<int64_t>(frames); }
    host::InputFormat Format() const override { return {"memory", "double", 0, 0}; }
    size_t Read(double* const* channel, size_t count, double*, host::BlockLevel* levels) noexcept override {
        const size_t n = std::min(count, frames - done);
        for (int c = 0; c < channels; ++c) {
            for (size_t i = 0; i < n; ++i) channel[c][i] = level * std::sin(0.01 * static_cast<double>(done + i) * (c + 1));
            levels[c] = host::MeasureBlock(channel[c], n);
        }
        done += n;
        return n;
    }
    std::optional<std::string> Failure() const override { return std::nullopt; }

private:
    std::string name = "memory";
    int channels;
    double level;
    size_t frames, done = 0;
};

TEST(ChannelStreams, OpenedOnceTheyCarryOverFilesInTurn) {
    const std::string library = (std::filesystem::path(TARGETON_HOST_PATH).parent_path() / "libtargeton.so").string();
    host::PluginLibrary plugin(library);
    const host::Instance base = host::Instance::Defaults(plugin);
    host::ChannelStreams streams(base, host::LayoutOf(6, 0, false), {}, false);
    host::ProcessOptions options;
    ChannelsInMemory alone(6, 0.05, 20000);
    const host::FileReport own = host::RunFlow(streams, alone, nullptr, options);
    EXPECT_FALSE(streams.IsOpen());
    streams.Open("album");
    ChannelsInMemory loud(6, 0.5, 20000), quiet(6, 0.05, 20000);
    const host::FileReport first = host::RunFlow(streams, loud, nullptr, options);
    EXPECT_TRUE(streams.IsOpen());
    const host::FileReport carried = host::RunFlow(streams, quiet, nullptr, options);
    streams.Close();
    for (int c = 0; c < 6; ++c) {
        const double peak = own.channel[static_cast<size_t>(c)].inputPeak;
        EXPECT_NEAR(own.channel[static_cast<size_t>(c)].finalGain, 0.8 / peak, 1e-6) << c;
        EXPECT_NEAR(carried.channel[static_cast<size_t>(c)].finalGain, 0.8 / first.channel[static_cast<size_t>(c)].inputPeak, 1e-6)
            << c;
    }
}

}  // namespace
