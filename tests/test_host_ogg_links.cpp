// Chained Ogg streams (`cat a.ogg b.ogg`), made by oggenc, opusenc and
// ffmpeg: processed whole, every link, from a file and from a pipe; a link
// of another rate or channel count refused by its number with nothing left
// behind; FLAC in Ogg refused for its encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sound_files.h"
#include "temp_dir.h"

namespace {

const std::string kHost = TARGETON_HOST_PATH;

class HostOggLinks : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // Tones of their own in each link, so that a lost or repeated link shows.
        const char* kTones[][3] = {{"a.wav", "-r 44100 -c 2", "synth 1.5 sine 440 gain -6"},
                                   {"b.wav", "-r 44100 -c 2", "synth 1 sine 660 gain -3"},
                                   {"c.wav", "-r 44100 -c 2", "synth 0.5 sine 220 gain -9"},
                                   {"low.wav", "-r 22050 -c 2", "synth 1 sine 330"},
                                   {"mono.wav", "-r 44100 -c 1", "synth 1 sine 330"}};
        for (const auto& tone : kTones)
            ASSERT_EQ(RunCommand(std::string("sox -n -b 16 ") + tone[1] + " " + F(tone[0]) + " " + tone[2]).status, 0);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string F(const std::string& name) { return "'" + dir->File(name) + "'"; }
    // `make` with %in and %out (and %n, the link's number) for each tone,
    // the links concatenated into `chain`.
    static void Chain(const std::string& make, const std::vector<std::string>& tones, const std::string& chain,
                      const std::string& extension) {
        std::string cat = "cat";
        for (size_t i = 0; i < tones.size(); ++i) {
            std::string command = make;
            const std::string link = "link" + std::to_string(i) + "." + extension;
            command.replace(command.find("%in"), 3, F(tones[i]));
            command.replace(command.find("%out"), 4, F(link));
            if (const size_t at = command.find("%n"); at != std::string::npos)
                command.replace(at, 2, std::to_string(100 + i));
            ASSERT_EQ(RunCommand(command).status, 0) << command;
            cat += " " + F(link);
        }
        ASSERT_EQ(RunCommand(cat + " > " + F(chain)).status, 0);
    }
    static inline TempDir* dir = nullptr;
};

// ffmpeg's decode of the chain, as floats.
Sound FfmpegDecode(const std::string& quoted, const std::string& into) {
    EXPECT_EQ(RunCommand("ffmpeg -v error -y -i " + quoted + " -c:a pcm_f32le " + into).status, 0);
    return ReadSound(into.substr(1, into.size() - 2));
}

TEST_F(HostOggLinks, EveryLinkIsProcessedFromAFileAndFromAPipe) {
    const struct {
        const char* name;
        const char* make;
        const char* extension;
        std::vector<std::string> tones;
        // Whether ffmpeg's decode of the first link is the host's (its Vorbis
        // decoder starts its own encoder's streams elsewhere); and, as it
        // carries its decoder over a link's start, the frames of the next
        // link after which its decode is the host's (SIZE_MAX: never).
        bool ffmpegFirstLink;
        size_t ffmpegSettles;
    } kChains[] = {
        {"oggenc", "oggenc -Q -s %n %in -o %out", "ogg", {"a.wav", "b.wav"}, true, SIZE_MAX},
        {"oggenc, three links", "oggenc -Q -s %n %in -o %out", "ogg", {"a.wav", "c.wav", "b.wav"}, true, SIZE_MAX},
        {"ffmpeg vorbis", "ffmpeg -v error -y -i %in -c:a libvorbis %out", "ogg", {"b.wav", "a.wav"}, false, SIZE_MAX},
        {"opusenc", "opusenc --quiet --serial %n %in %out", "opus", {"a.wav", "b.wav"}, true, 4800},
        {"ffmpeg opus", "ffmpeg -v error -y -i %in -c:a libopus %out", "opus", {"c.wav", "a.wav"}, true, 4800},
    };
    for (const auto& chain : kChains) {
        SCOPED_TRACE(chain.name);
        const std::string file = std::string("chain.") + chain.extension;
        Chain(chain.make, chain.tones, file, chain.extension);
        // Each link alone, as libsndfile reads it: the chain is their sum.
        std::vector<Sound> links;
        for (size_t i = 0; i < chain.tones.size(); ++i) {
            const std::string link = "link" + std::to_string(i) + "." + chain.extension;
            ASSERT_EQ(RunCommand(kHost + " process --bypass -q --format float " + F(link) + " " + F("alone.wav")).status,
                      0);
            links.push_back(ReadSound(dir->File("alone.wav")));
        }
        const Result run = RunCommand(kHost + " process --bypass --format float " + F(file) + " " + F("whole.wav") +
                                      " --json " + F("report.json"));
        ASSERT_EQ(run.status, 0) << run.output;
        const Sound whole = ReadSound(dir->File("whole.wav"));
        size_t frames = 0;
        for (const Sound& link : links) frames += link.Frames();
        EXPECT_EQ(whole.Frames(), frames);
        EXPECT_NE(run.output.find(" " + std::to_string(frames) + " frames"), std::string::npos) << run.output;
        EXPECT_NE(ReadBytes(dir->File("report.json")).find("\"frames\": " + std::to_string(frames)), std::string::npos);
        // Sample for sample the links as each decodes alone.
        size_t at = 0;
        for (size_t i = 0; i < links.size(); ++i) {
            double most = 0;
            for (size_t f = 0; f < links[i].Frames(); ++f)
                for (int c = 0; c < whole.channels; ++c)
                    most = std::max(most, std::fabs(whole.At(at + f, c) - links[i].At(f, c)));
            EXPECT_LT(most, 1e-6) << "link " << i + 1;
            at += links[i].Frames();
        }
        // ffmpeg's decode of the chain: its first link is the host's; the
        // later ones where ffmpeg follows a link's start.
        const Sound ffmpeg = FfmpegDecode(F(file), F("ffmpeg.wav"));
        double most = 0;
        for (size_t f = 0; chain.ffmpegFirstLink && f < links[0].Frames(); ++f)
            for (int c = 0; c < whole.channels; ++c) most = std::max(most, std::fabs(whole.At(f, c) - ffmpeg.At(f, c)));
        EXPECT_LT(most, 1e-6);
        if (chain.ffmpegSettles != SIZE_MAX) {
            EXPECT_EQ(ffmpeg.Frames(), whole.Frames());
            double later = 0;
            for (size_t f = links[0].Frames() + chain.ffmpegSettles; f < std::min(whole.Frames(), ffmpeg.Frames()); ++f)
                for (int c = 0; c < whole.channels; ++c)
                    later = std::max(later, std::fabs(whole.At(f, c) - ffmpeg.At(f, c)));
            EXPECT_LT(later, 1e-4);
        }
        // Through a pipe, kept whole as any Ogg stream: the same sound (the
        // PEAK chunk's time stamp aside).
        const Result piped = RunCommand("cat " + F(file) + " | " + kHost + " process --bypass -q --format float - " +
                                        F("piped.wav"));
        ASSERT_EQ(piped.status, 0) << piped.output;
        EXPECT_TRUE(ReadSound(dir->File("piped.wav")).samples == whole.samples);
    }
}

// A single link is libsndfile's, as it always was: byte for byte the output
// of the link read alone, with the effect.
TEST_F(HostOggLinks, OneLinkIsReadAsBefore) {
    Chain("oggenc -Q -s %n %in -o %out", {"a.wav"}, "one.ogg", "ogg");
    ASSERT_EQ(RunCommand(kHost + " process -q " + F("one.ogg") + " " + F("one.wav")).status, 0);
    ASSERT_EQ(RunCommand(kHost + " process -q " + F("link0.ogg") + " " + F("link.wav")).status, 0);
    EXPECT_EQ(ReadBytes(dir->File("one.wav")), ReadBytes(dir->File("link.wav")));
    EXPECT_EQ(ReadSound(dir->File("one.wav")).Frames(), 66150u);
}

// A link the output cannot follow is refused by its number, from a file and
// from a pipe, before any output is put in place: an old output stays as it
// was, a new one is never made.
TEST_F(HostOggLinks, ALinkOfAnotherFormatIsRefusedAndLeavesNothing) {
    const struct {
        const char* name;
        const char* make;
        const char* extension;
        std::vector<std::string> tones;
        const char* said;
    } kChains[] = {
        {"another rate", "oggenc -Q -s %n %in -o %out", "ogg", {"a.wav", "b.wav", "low.wav"},
         "link 3 of the chained Ogg stream is 22050 Hz, 2 channels where link 1 is 44100 Hz, 2 channels"},
        {"another channel count", "oggenc -Q -s %n %in -o %out", "ogg", {"a.wav", "mono.wav"},
         "link 2 of the chained Ogg stream is 44100 Hz, 1 channel where link 1 is 44100 Hz, 2 channels"},
        {"opus, another channel count", "opusenc --quiet --serial %n %in %out", "opus", {"mono.wav", "a.wav"},
         "link 2 of the chained Ogg stream is 48000 Hz, 2 channels where link 1 is 48000 Hz, 1 channel"},
    };
    for (const auto& chain : kChains) {
        SCOPED_TRACE(chain.name);
        const std::string file = std::string("mixed.") + chain.extension;
        Chain(chain.make, chain.tones, file, chain.extension);
        for (const std::string from : {"file", "pipe"}) {
            SCOPED_TRACE(from);
            RunCommand("rm -f " + F("new.wav"));
            WriteBytes(dir->File("old.wav"), "the old output");
            const std::string input = from == "file" ? F(file) : "-";
            const std::string feed = from == "file" ? "" : "cat " + F(file) + " | ";
            for (const std::string out : {"old.wav", "new.wav"}) {
                const Result run = RunCommand(feed + kHost + " process " + input + " " + F(out));
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_NE(run.output.find(chain.said), std::string::npos) << run.output;
            }
            EXPECT_EQ(ReadBytes(dir->File("old.wav")), "the old output");
            EXPECT_NE(RunCommand("test -e " + F("new.wav")).status, 0);
            EXPECT_EQ(RunCommand("ls -A " + F("") + " | grep -c targeton").output, "0\n");
        }
    }
}

// Links that share a serial number (two oggenc runs with one -s) are one
// link to every Ogg reader here, which stops at the first one's end: the file
// is refused, from a file and a pipe, rather than processed in part.
TEST_F(HostOggLinks, LinksOfOneSerialAreRefusedNotCutShort) {
    Chain("oggenc -Q -s 7 %in -o %out", {"a.wav", "b.wav"}, "one-serial.ogg", "ogg");
    for (const std::string& feed : {std::string(), "cat " + F("one-serial.ogg") + " | "}) {
        const Result run = RunCommand(feed + kHost + " process " + (feed.empty() ? F("one-serial.ogg") : "-") + " " +
                                      F("one-serial.wav"));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("it holds Ogg streams one after the other under one serial number"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(RunCommand("test -e " + F("one-serial.wav")).status, 0);
    }
}

// FLAC in Ogg (`flac --ogg`, which `flac -t` passes) is refused for its
// encoding, not as a damaged file.
TEST_F(HostOggLinks, OggFlacIsRefusedForItsEncoding) {
    ASSERT_EQ(RunCommand("flac -s -f --ogg " + F("a.wav") + " -o " + F("a.oga")).status, 0);
    ASSERT_EQ(RunCommand("flac -s -t " + F("a.oga")).status, 0);
    for (const std::string& feed : {std::string(), "cat " + F("a.oga") + " | "}) {
        const Result run = RunCommand(feed + kHost + " process " + (feed.empty() ? F("a.oga") : "-") + " " +
                                      F("flac.wav"));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(": its encoding is not one the host reads (FLAC in an Ogg stream)"), std::string::npos)
            << run.output;
        EXPECT_NE(RunCommand("test -e " + F("flac.wav")).status, 0);
    }
}

}  // namespace
