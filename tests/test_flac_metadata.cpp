// FLAC metadata carried from an input to an output written by libsndfile
// through the host's stream, checked with tools that did not write it:
// metaflac, flac, ffprobe, sox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "case_names.h"
#include "sound/metadata/flac_metadata.h"
#include "sound/streams/output_stream.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

using host::FlacMetadata;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a tool that must succeed; its output.
std::string Tool(const std::string& command) {
    const Result r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.output;
}

// Runs shell commands too long for one argument (a tag of 100 kB) from a
// script; they must succeed.
void Script(const TempDir& dir, const std::string& commands) {
    const Result r = RunScript("set -e\ncd " + Quoted(dir.Path().string()) + "\n" + commands + "\n",
                               dir.File("make.sh"), dir.File("make.err"));
    EXPECT_EQ(r.status, 0) << commands.substr(0, 2000) << "\n" << ReadBytes(dir.File("make.err"));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// metaflac's listing of the blocks carried whole, without what differs by
// place alone (the block's number, its last flag).
std::string Listing(const std::string& file) {
    std::string kept;
    for (const std::string& line : Lines(Tool("metaflac --list --application-data-format=hexdump "
                                              "--except-block-type=STREAMINFO,PADDING,SEEKTABLE,VORBIS_COMMENT " +
                                              Quoted(file))))
        if (line.rfind("METADATA block #", 0) != 0 && line.find("is last:") == std::string::npos) kept += line + "\n";
    return kept;
}

struct SeekPoint {
    uint64_t sample = 0, offset = 0, frameSamples = 0;
    bool operator==(const SeekPoint& o) const {
        return sample == o.sample && offset == o.offset && frameSamples == o.frameSamples;
    }
};

std::vector<SeekPoint> SeekPoints(const std::string& file) {
    std::vector<SeekPoint> points;
    for (const std::string& line : Lines(Tool("metaflac --list --block-type=SEEKTABLE " + Quoted(file)))) {
        SeekPoint p;
        unsigned long long s, o, f;
        if (std::sscanf(line.c_str(), " point %*u: sample_number=%llu, stream_offset=%llu, frame_samples=%llu", &s, &o,
                        &f) == 3)
            points.push_back({s, o, f});
    }
    return points;
}

// A block of `type` spliced into a FLAC file right after STREAMINFO (which
// the flac tool never leaves last), as no tool here writes one.
void InsertBlock(const std::string& file, int type, const std::string& body) {
    std::string bytes = ReadBytes(file);
    ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
    ASSERT_EQ(bytes[4] & 0x80, 0);
    std::string block{static_cast<char>(type), static_cast<char>(body.size() >> 16),
                      static_cast<char>(body.size() >> 8), static_cast<char>(body.size())};
    bytes.insert(42, block + body);
    WriteBytes(file, bytes);
}

// The input through libsndfile into a FLAC output, as the host writes one:
// the checked stream, the room reserved, the frames observed, the metadata
// written after sf_close. Fails the test where a step fails.
host::FlacWritten Transcode(const std::string& input, const std::string& output, const FlacMetadata& metadata,
                            const FlacMetadata* reservedFor = nullptr, bool observe = true) {
    SF_INFO in{};
    SNDFILE* source = sf_open(input.c_str(), SFM_READ, &in);
    EXPECT_NE(source, nullptr) << sf_strerror(nullptr);
    const int fd = ::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    host::FlacFrameLog frames;
    host::FlacWritten written;
    {
        host::OutputStream stream(fd);
        stream.Splice(host::FlacReservation(reservedFor ? *reservedFor : metadata, in.frames, in.samplerate));
        if (observe) stream.Observe(frames.Observer());
        SF_INFO out{};
        out.samplerate = in.samplerate;
        out.channels = in.channels;
        out.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* sink = stream.Open(out);
        EXPECT_NE(sink, nullptr) << sf_strerror(nullptr);
        std::vector<int> block(4096 * static_cast<size_t>(in.channels));
        for (sf_count_t n; (n = sf_readf_int(source, block.data(), 4096)) > 0;)
            EXPECT_EQ(sf_writef_int(sink, block.data(), n), n);
        EXPECT_EQ(sf_close(sink), 0);
        EXPECT_EQ(stream.Failure(), "");
    }
    sf_close(source);
    try {
        written = host::WriteFlacMetadata(fd, output, metadata, frames);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return written;
}

FlacMetadata Read(const std::string& file) {
    auto metadata = host::ReadFlacMetadata(file);
    EXPECT_TRUE(metadata.has_value()) << file;
    return metadata ? std::move(*metadata) : FlacMetadata{};
}

// The points metaflac finds by decoding the file, every 10 s.
std::vector<SeekPoint> PointsByDecoding(const TempDir& dir, const std::string& file) {
    const std::string copy = dir.File("decoded-points.flac");
    WriteBytes(copy, ReadBytes(file));
    Tool("metaflac --remove --block-type=SEEKTABLE " + Quoted(copy));
    Tool("metaflac --add-seekpoint=10s " + Quoted(copy));
    return SeekPoints(copy);
}

// What holds for every output: it decodes with its MD5, has every frame of
// the input, and its seek table is the one a decoder finds.
void ExpectSoundAndSeekTable(const TempDir& dir, const std::string& input, const std::string& output,
                             const host::FlacWritten& written) {
    Tool("flac -s -t " + Quoted(output));
    EXPECT_EQ(Tool("soxi -s " + Quoted(output)), Tool("soxi -s " + Quoted(input)));
    const std::vector<SeekPoint> points = SeekPoints(output);
    EXPECT_EQ(written.noSeekTable, "");
    EXPECT_EQ(points.size(), written.seekPoints);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points, PointsByDecoding(dir, output));
}

// Fixtures, made with the flac tools from one tone of 25 s.
struct Fixture {
    std::string name;
    std::string make;                  // shell commands; $F is the FLAC file, $D the directory
    std::vector<std::string> tagsOut;  // metaflac --export-tags-to=- of the output, in order
    std::vector<std::string> dropped;  // keys dropped
};
void PrintTo(const Fixture& row, std::ostream* os) { *os << row.name; }

class FlacCarried : public ::testing::TestWithParam<Fixture> {};

TEST_P(FlacCarried, EveryBlockButTheLevelTagsArrivesUnchanged) {
    const Fixture& fixture = GetParam();
    TempDir dir;
    const std::string wav = dir.File("tone.wav"), input = dir.File("in.flac"), output = dir.File("out.flac");
    Tool("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " synth 25 sine 440 sine 660 vol 0.5");
    Script(dir, "F=in.flac\n" + fixture.make);
    if (fixture.name == "AllKinds") {
        InsertBlock(input, 2, std::string("tstA") + std::string("\x00\x01\xFFqqq", 7));  // APPLICATION
        InsertBlock(input, 100, "a block of a type no one knows yet");
    }
    const FlacMetadata metadata = Read(input);
    EXPECT_EQ(metadata.dropped, fixture.dropped);

    const host::FlacWritten written = Transcode(input, output, metadata);

    EXPECT_EQ(Lines(Tool("metaflac --no-utf8-convert --export-tags-to=- " + Quoted(output))), fixture.tagsOut);
    EXPECT_EQ(Listing(output), Listing(input));
    ExpectSoundAndSeekTable(dir, input, output, written);
    // The padding left for later edits, and one of it only.
    EXPECT_NE(Tool("metaflac --list --block-type=PADDING " + Quoted(output)).find("length: "), std::string::npos);
    EXPECT_EQ(Lines(Tool("metaflac --list --block-type=PADDING " + Quoted(output) + " | grep -c 'type: 1'")),
              std::vector<std::string>{"1"});
}

// One argument holds up to 128 kB: two tags make a block of 200 kB.
const std::string kBigComment = std::string(100 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Inputs, FlacCarried,
    ::testing::Values(
        Fixture{"AllKinds",
                "printf 'FILE \"t.wav\" WAVE\\n  TRACK 01 AUDIO\\n    INDEX 01 00:00:00\\n  TRACK 02 AUDIO\\n    "
                "INDEX 01 00:10:00\\n' > t.cue && "
                "ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 small.png && "
                "flac -s tone.wav -o $F -T 'TITLE=Tëst – ünïcode' -T 'Artist=First' -T 'ARTIST=Second' "
                "-T 'artist=third' --picture='3|image/png|Front||small.png' && "
                "metaflac --add-replay-gain $F && metaflac --set-tag='R128_TRACK_GAIN=-512' $F && "
                "metaflac --set-tag='comment=after the gains' --import-cuesheet-from=t.cue $F",
                {"TITLE=Tëst – ünïcode", "Artist=First", "ARTIST=Second", "artist=third", "comment=after the gains"},
                {"REPLAYGAIN_REFERENCE_LOUDNESS", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                 "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK", "R128_TRACK_GAIN"}},
        Fixture{"Large",
                "ffmpeg -v error -f lavfi -i 'nullsrc=s=600x600,geq=random(1)*255:random(2)*255:random(3)*255' "
                "-frames:v 1 big.png && flac -s tone.wav -o $F -T 'DESCRIPTION=" +
                    kBigComment + "' -T 'Lyrics=" + kBigComment +
                    "' --picture='4|image/png|Back||big.png' && metaflac --set-tag=TITLE=after $F",
                {"DESCRIPTION=" + kBigComment, "Lyrics=" + kBigComment, "TITLE=after"},
                {}},
        Fixture{"NoMetadataAtAll",
                "flac -s --no-seektable --no-padding tone.wav -o $F && "
                "metaflac --remove --block-type=VORBIS_COMMENT --dont-use-padding $F",
                {},
                {}},
        Fixture{"OnlyLevelTags",
                "flac -s tone.wav -o $F && metaflac --add-replay-gain $F",
                {},
                {"REPLAYGAIN_REFERENCE_LOUDNESS", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                 "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"}}),
    CaseName{});

TEST(FlacMetadata, TheBigPictureArrivesByteForByte) {
    TempDir dir;
    const std::string wav = dir.File("tone.wav"), input = dir.File("in.flac"), output = dir.File("out.flac");
    Tool("sox -n -r 48000 -c 1 -b 16 " + Quoted(wav) + " synth 3 sine 440");
    Tool("cd " + Quoted(dir.Path().string()) +
         " && ffmpeg -v error -f lavfi -i 'nullsrc=s=600x600,geq=random(1)*255:random(2)*255:random(3)*255' "
         "-frames:v 1 big.png && flac -s tone.wav -o in.flac --picture='3|image/png|Front||big.png'");
    ASSERT_GT(ReadBytes(dir.File("big.png")).size(), 800u * 1024);
    Transcode(input, output, Read(input));
    Tool("metaflac --export-picture-to=" + Quoted(dir.File("back.png")) + " " + Quoted(output));
    EXPECT_EQ(ReadBytes(dir.File("back.png")), ReadBytes(dir.File("big.png")));
    // ffmpeg finds it as the cover.
    EXPECT_NE(Tool("ffprobe -v error -show_streams " + Quoted(output)).find("Cover (front)"), std::string::npos);
}

// The log keeps two bytes a frame: lengths from the smallest to beyond 16
// bits (at and around the escape) give back every frame's start; the header
// before the frames and its rewrite at the end are not frames.
TEST(FlacMetadata, TheFrameLogFindsEveryStartWhateverTheFramesLengths) {
    const std::vector<size_t> lengths = {2, 16384, 0xFFFE, 0xFFFF, 0x10000, 3, 0x123456, 0xFFFF, 7};
    host::FlacFrameLog log;
    const auto observer = log.Observer();
    const std::vector<unsigned char> header(42, 0x66);
    observer(header.data(), header.size(), 0);
    std::vector<unsigned char> frame(0x123456, 0);
    frame[0] = 0xFF;
    frame[1] = 0xF8;
    int64_t at = 1000;
    std::vector<int64_t> starts;
    for (const size_t n : lengths) {
        starts.push_back(at - 1000);
        observer(frame.data(), n, at);
        at += static_cast<int64_t>(n);
    }
    observer(header.data(), header.size(), 0);
    EXPECT_EQ(log.Broken(), "");
    ASSERT_EQ(log.Frames(), lengths.size());
    std::vector<uint64_t> every(lengths.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = i;
    EXPECT_EQ(log.Offsets(every), starts);
    EXPECT_EQ(log.Offsets({0, 5, 5, 8}), (std::vector<int64_t>{0, starts[5], starts[5], starts[8]}));
}

// A 10-minute file: many points, each where a decoder finds the frame. The
// points are seconds apart, so a mono file at 8 kHz has as many of them as a
// stereo one at 44.1 kHz, in a tenth of the bytes.
TEST(FlacMetadata, TheSeekTableOfALongOutputIsTheDecodersOwn) {
    TempDir dir;
    const std::string wav = dir.File("tone.wav"), input = dir.File("in.flac"), output = dir.File("out.flac");
    Tool("sox -n -r 8000 -c 1 -b 16 " + Quoted(wav) + " synth 600 sine 440 vol 0.5 && flac -s " + Quoted(wav) + " -o " +
         Quoted(input));
    const host::FlacWritten written = Transcode(input, output, Read(input));
    EXPECT_EQ(written.seekPoints, 60u);
    ExpectSoundAndSeekTable(dir, input, output, written);
}

TEST(FlacMetadata, TagsGoBetweenContainersByTheirMappedNames) {
    TempDir dir;
    const std::string wav = dir.File("tone.wav"), input = dir.File("in.flac"), output = dir.File("out.flac");
    Tool("sox -n -r 44100 -c 1 -b 16 " + Quoted(wav) + " synth 1 sine 440");
    Tool("cd " + Quoted(dir.Path().string()) +
         " && ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 small.png && flac -s tone.wav -o in.flac "
         "-T 'Artist=One' -T 'ARTIST=Two' -T 'title=Ünï' -T 'MOOD=not mapped' -T 'REPLAYGAIN_TRACK_GAIN=-1 dB' "
         "--picture='3|image/png|Front||small.png'");
    const host::CommonTags tags = host::CommonTagsOf(Read(input));
    const std::vector<std::pair<std::string, std::string>> fields{
        {"ARTIST", "One"}, {"ARTIST", "Two"}, {"TITLE", "Ünï"}};
    EXPECT_EQ(tags.fields, fields);
    ASSERT_EQ(tags.pictures.size(), 1u);
    EXPECT_EQ(tags.pictures[0].mime, "image/png");
    EXPECT_EQ(tags.pictures[0].description, "Front");
    EXPECT_EQ(tags.pictures[0].width, 8u);
    const std::string png = ReadBytes(dir.File("small.png"));
    EXPECT_EQ(tags.pictures[0].data, std::vector<unsigned char>(png.begin(), png.end()));

    // And back, as from another container: what FLAC cannot hold is named.
    host::CommonTags other = tags;
    other.fields.push_back({"COMMENT", std::string("\xFF\xFE not UTF-8")});
    other.pictures.push_back(host::Picture{3, "image/pngé", "bad mime", 0, 0, 0, 0, {1, 2, 3}});
    const FlacMetadata from = host::FlacMetadataFrom(other);
    ASSERT_EQ(from.notCarried.size(), 2u);
    EXPECT_NE(from.notCarried[0].find("COMMENT"), std::string::npos);
    EXPECT_NE(from.notCarried[1].find("bad mime"), std::string::npos);
    Transcode(wav, output, from);
    EXPECT_EQ(Lines(Tool("metaflac --export-tags-to=- " + Quoted(output))),
              (std::vector<std::string>{"ARTIST=One", "ARTIST=Two", "TITLE=Ünï"}));
    const std::string probed = Tool("ffprobe -v error -show_entries format_tags -of default " + Quoted(output));
    EXPECT_NE(probed.find("TAG:TITLE=Ünï"), std::string::npos) << probed;
    EXPECT_NE(probed.find("TAG:ARTIST=One;Two"), std::string::npos) << probed;
    Tool("metaflac --export-picture-to=" + Quoted(dir.File("back.png")) + " " + Quoted(output));
    EXPECT_EQ(ReadBytes(dir.File("back.png")), ReadBytes(dir.File("small.png")));
}

TEST(FlacMetadata, WhatIsNotNativeFlacIsNotReadAndBrokenMetadataIsRefused) {
    TempDir dir;
    const std::string wav = dir.File("tone.wav"), flac = dir.File("in.flac");
    Tool("sox -n -r 44100 -c 1 -b 16 " + Quoted(wav) + " synth 1 sine 440");
    Tool("flac -s " + Quoted(wav) + " -o " + Quoted(flac) + " -T TITLE=x && flac -s --ogg " + Quoted(wav) + " -o " +
         Quoted(dir.File("in.oga")));
    EXPECT_FALSE(host::ReadFlacMetadata(wav).has_value());
    EXPECT_FALSE(host::ReadFlacMetadata(dir.File("in.oga")).has_value());  // libsndfile does not read it either
    const std::string bytes = ReadBytes(flac);
    // An ID3v2 tag before the stream (which libsndfile reads past) is named.
    WriteBytes(dir.File("id3.flac"), std::string("ID3\x04\0\0\0\0\0\x0A", 10) + std::string(10, '\0') + bytes);
    const auto prefixed = host::ReadFlacMetadata(dir.File("id3.flac"));
    ASSERT_TRUE(prefixed.has_value());
    EXPECT_EQ(prefixed->comments, std::vector<std::string>{"TITLE=x"});
    EXPECT_EQ(prefixed->notCarried, std::vector<std::string>{"the ID3v2 tag before the FLAC stream"});
    WriteBytes(dir.File("cut.flac"), bytes.substr(0, 60));  // within the seek table
    EXPECT_THROW(host::ReadFlacMetadata(dir.File("cut.flac")), host::HostError);
    EXPECT_THROW(host::ReadFlacMetadata(dir.File("missing.flac")), host::HostError);
    // A last block of type 127 (which no stream may hold) claiming 16 MB,
    // which libFLAC tells as an allocation failure: the file is refused by
    // name, not taken for memory running out.
    std::string huge = bytes.substr(0, 42);
    huge[4] = static_cast<char>(huge[4] & 0x7F);  // STREAMINFO is no longer the last block
    huge += std::string("\xFF\xFF\xFF\xFF", 4) + std::string(64, '\xFF');
    WriteBytes(dir.File("huge.flac"), huge);
    try {
        host::ReadFlacMetadata(dir.File("huge.flac"));
        ADD_FAILURE() << "a block of a broken size was read";
    } catch (const host::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("huge.flac"), std::string::npos) << e.what();
    }
}

// No seek table rather than a wrong one, and never a rewrite of the sound.
TEST(FlacMetadata, WithoutFramesSeenOrRoomTheOutputStaysWhole) {
    TempDir dir;
    const std::string wav = dir.File("tone.wav"), input = dir.File("in.flac"), output = dir.File("out.flac");
    Tool("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " synth 2 sine 440");
    Script(dir,
           "ffmpeg -v error -f lavfi -i color=c=red:s=64x64 -frames:v 1 p.png && flac -s tone.wav -o in.flac "
           "-T TITLE=x --picture='3|image/png|Front||p.png' -T DESCRIPTION=" +
               std::string(20000, 'z'));
    const FlacMetadata metadata = Read(input);

    const host::FlacWritten unseen = Transcode(input, output, metadata, nullptr, /*observe=*/false);
    EXPECT_NE(unseen.noSeekTable, "");
    EXPECT_TRUE(SeekPoints(output).empty());
    Tool("flac -s -t " + Quoted(output));
    EXPECT_EQ(Lines(Tool("metaflac --export-tags-to=- " + Quoted(output))),
              (std::vector<std::string>{"TITLE=x", "DESCRIPTION=" + std::string(20000, 'z')}));

    // Frames seen out of order are not taken for the stream's.
    host::FlacFrameLog log;
    const unsigned char frame[] = {0xFF, 0xF8, 0x69, 0x08};
    log.Observer()(reinterpret_cast<const unsigned char*>("fLaC"), 4, 0);
    log.Observer()(frame, sizeof frame, 100);
    log.Observer()(frame, sizeof frame, 200);
    EXPECT_NE(log.Broken(), "");
    EXPECT_EQ(log.Frames(), 0u);

    // Room for nothing (the slack only), then more to write: refused, the
    // encoder's file left.
    const FlacMetadata none;
    try {
        Transcode(input, output, metadata, &none);
        ADD_FAILURE() << "written without the room for it";
    } catch (const host::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("too small"), std::string::npos) << e.what();
    }
    Tool("flac -s -t " + Quoted(output));
}

// The blocks written where the reserved room holds no disk blocks (a sparse
// copy) on a full file system: the system's reason, not success.
TEST(FlacMetadata, AFullDiskWhileWritingTheBlocksIsAFailure) {
    TempDir dir;
    const std::string wav = dir.File("tone.wav"), input = dir.File("in.flac"), encoded = dir.File("encoded.flac");
    Tool("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " synth 2 sine 440");
    Script(dir, "flac -s tone.wav -o in.flac -T DESCRIPTION=" + std::string(100 * 1024, 'y'));
    const FlacMetadata metadata = Read(input);
    // The output as the encoder leaves it: the metadata not written yet.
    SF_INFO in{};
    SNDFILE* source = sf_open(input.c_str(), SFM_READ, &in);
    ASSERT_NE(source, nullptr);
    const int fd = ::open(encoded.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::FlacFrameLog frames;
    {
        host::OutputStream stream(fd);
        stream.Splice(host::FlacReservation(metadata, in.frames, in.samplerate));
        stream.Observe(frames.Observer());
        SF_INFO out{0, in.samplerate, in.channels, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* sink = stream.Open(out);
        ASSERT_NE(sink, nullptr);
        std::vector<int> block(4096 * 2);
        for (sf_count_t n; (n = sf_readf_int(source, block.data(), 4096)) > 0;) sf_writef_int(sink, block.data(), n);
        ASSERT_EQ(sf_close(sink), 0);
    }
    sf_close(source);
    ::close(fd);

    const std::string mounted = dir.File("small");
    std::filesystem::create_directory(mounted);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mounted};
    const std::string output = mounted + "/out.flac";
    Tool("cp --sparse=always " + Quoted(encoded) + " " + Quoted(output));
    RunCommand("dd if=/dev/zero of=" + Quoted(mounted + "/filler") + " bs=4k");  // until the disk is full
    const int out = ::open(output.c_str(), O_RDWR);
    ASSERT_GE(out, 0);
    try {
        host::WriteFlacMetadata(out, output, metadata, frames);
        ADD_FAILURE() << "written on a full disk";
    } catch (const host::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("the disk is full: free some space and run again"), std::string::npos)
            << e.what();
    }
    ::close(out);
}

}  // namespace
