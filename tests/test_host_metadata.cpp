// Metadata through the host end to end: inputs tagged by ffmpeg, flac,
// metaflac, mutagen and the chunk tool; `targeton process` into the same
// container and into others; the outputs read back by the tools that did not
// write them (ffprobe, metaflac, mutagen, the chunk tool) and decoded by
// ffmpeg, and the JSON report's account of what was carried, dropped and not
// carried checked against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report_schema.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

using json = nlohmann::json;

const std::string kHost = TARGETON_HOST_PATH;
const std::string kTitle = "Title \xc3\xbc";  // UTF-8 through every container

std::string Quoted(const std::string& s) { return "'" + s + "'"; }
std::string Data() { return std::string(std::getenv("TARGETON_TEST_DATA")); }
// Debian's python3, whose mutagen the tag tool needs.
std::string ChunkTool() { return "/usr/bin/python3 " + Data() + "/chunk_tool.py "; }
std::string TagTool() { return "/usr/bin/python3 " + Data() + "/tags/tag_tool.py "; }

std::string Ext(const std::string& file) { return file.substr(file.rfind('.') + 1); }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Tool(const std::string& command) {
    const Result r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.output;
}

bool ToolsPresent() {
    return RunCommand(
               "ffmpeg -version && ffprobe -version && sox --version && flac --version && metaflac --version && "
               "/usr/bin/python3 -c 'import mutagen'")
               .status == 0;
}

// The chunks of a WAV, RF64, W64 or AIFF file as the chunk tool lists them.
json Chunks(const std::string& file) { return json::parse(Tool(ChunkTool() + "list " + Quoted(file))); }

std::vector<std::string> ChunkIds(const std::string& file) {
    std::vector<std::string> ids;
    for (const json& chunk : Chunks(file)) ids.push_back(chunk[0]);
    return ids;
}

bool HoldsChunks(const std::string& ext) { return ext == "wav" || ext == "rf64" || ext == "w64" || ext == "aiff"; }

// Everything the other tools see of a file's metadata, as text: ffprobe's
// tags of every stream, metaflac's comments and blocks, mutagen's fields and
// frames, and the ids and bytes of the chunks that are not the sound.
std::string SeenByOthers(const std::string& file) {
    const std::string ext = Ext(file), q = Quoted(file);
    std::string seen = Tool("ffprobe -v error -show_entries format_tags:stream_tags -of compact " + q);
    if (ext == "flac") seen += Tool("metaflac --export-tags-to=- " + q) + Tool("metaflac --list " + q);
    if (ext == "mp3" || ext == "ogg" || ext == "opus" || ext == "wav" || ext == "aiff")
        seen += Tool(TagTool() + "dump " + q + " 2>/dev/null");
    if (HoldsChunks(ext))
        for (const json& chunk : Chunks(file)) {
            const std::string id = chunk[0];
            seen += "\nchunk " + id + "\n";
            if (id == "data" || id == "SSND") continue;
            const std::string hex = chunk[2];
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                seen += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
    return seen;
}

// The attached pictures ffprobe finds (an APIC frame, a PICTURE block, an
// Ogg METADATA_BLOCK_PICTURE are each a video stream to it).
int Pictures(const std::string& file) {
    const std::string streams = Tool("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + Quoted(file));
    int n = 0;
    for (size_t at = 0; (at = streams.find("video", at)) != std::string::npos; ++at) ++n;
    return n;
}

// ffprobe's tag `key` of the file or its sound stream (case ignored).
std::string FfprobeTag(const std::string& file, const std::string& key) {
    std::string value = Tool("ffprobe -v error -select_streams a:0 -show_entries format_tags=" + key +
                             ":stream_tags=" + key + " -of default=nw=1:nk=1 " + Quoted(file));
    if (const size_t end = value.find('\n'); end != std::string::npos) value.resize(end);
    return value;
}

// Nothing that names the old level, in any form any tool shows.
void ExpectNoOldLevel(const std::string& seen) {
    for (const char* gone : {"REPLAYGAIN", "R128_", "RVA2", "RVAD", "ITUNNORM", "MP3GAIN"})
        EXPECT_EQ(Upper(seen).find(gone), std::string::npos) << gone << " in\n" << seen;
}

// Each of `phrases` is part of one of the report's phrases.
void ExpectNamed(const json& phrases, const std::vector<std::string>& parts, const char* what) {
    for (const std::string& part : parts) {
        bool found = false;
        for (const json& phrase : phrases) found = found || phrase.get<std::string>().find(part) != std::string::npos;
        EXPECT_TRUE(found) << what << " names no \"" << part << "\": " << phrases.dump();
    }
}

class HostMetadata : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ToolsPresent()) return;
        dir = new TempDir;
        const std::string tone = F("tone.wav"), tone48 = F("tone48.wav"), cover = F("cover.png");
        const std::string title = " -metadata title=" + Quoted(kTitle);
        Tool("sox -n -r 44100 -c 2 -b 16 " + tone + " synth 1 sine 440 vol 0.5");
        Tool("sox -n -r 48000 -c 2 -b 16 " + tone48 + " synth 1 sine 440 vol 0.5");
        Tool("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 " + cover);
        // WAV: INFO and bext by ffmpeg (the bext made version 2, with a
        // loudness), an ID3 chunk after the sound by mutagen (album artist,
        // cover, the old level), then iXML, cue, adtl and an unknown chunk.
        const std::string wav = F("in.wav");
        Tool("ffmpeg -v error -i " + tone + title + " -metadata artist='Art One' -write_bext 1 " + wav);
        Tool(
            "/usr/bin/python3 -c \"import sys;f=open(sys.argv[1],'r+b');d=f.read();i=d.find(b'bext')+8+346;"
            "f.seek(i);f.write(bytes([2,0]));f.seek(i+66);f.write(bytes(range(1,11)))\" " +
            wav);
        Tool(TagTool() + "make riff " + wav + " " + cover);
        Tool(ChunkTool() + "insert " + wav + " data iXML 'text:<BWFXML><PROJECT>x</PROJECT></BWFXML>!'");
        Tool(ChunkTool() + "insert " + wav +
             " data 'cue ' hex:01000000010000000000000064617461000000000000000000000000");
        Tool(ChunkTool() + "insert " + wav + " data LIST hex:6164746c6c61626c0800000001000000413100");
        Tool(ChunkTool() + "insert " + wav + " data abcd text:unknown!");
        // FLAC: comments of mixed key case, a cover, ReplayGain.
        const std::string flac = F("in.flac");
        Tool("flac -s -o " + flac + " -T " + Quoted("TITLE=" + kTitle) +
             " -T 'Artist=Art One' -T 'ARTIST=Art Two' -T ALBUM=Alb -T mood=calm " + tone);
        Tool("metaflac --import-picture-from='3|image/png|Cover (front)||" + cover + "' " + flac);
        Tool("metaflac --add-replay-gain " + flac);
        // MP3 (ID3v2.3): ffmpeg's title and cover, mutagen's RVA2, RVAD,
        // ReplayGain and iTunNORM frames and others (tag_tool.py).
        Tool("ffmpeg -v error -i " + tone + " -i " + cover + " -map 0 -map 1 -c:v copy -id3v2_version 3" + title + " " +
             F("in.mp3"));
        Tool(TagTool() + "make mp3v23 " + F("in.mp3") + " " + cover);
        // Ogg Vorbis at 48 kHz (so that Opus takes it): a METADATA_BLOCK_PICTURE, ReplayGain, R128.
        Tool("ffmpeg -v error -i " + tone48 + " -c:a libvorbis" + title + " " + F("in.ogg"));
        Tool(TagTool() + "make ogg " + F("in.ogg") + " " + cover);
        // AIFF: ffmpeg's ID3 chunk, mutagen's frames in it, ANNO and APPL chunks.
        const std::string aiff = F("in.aiff");
        Tool("ffmpeg -v error -i " + tone + title + " -metadata artist='Art One' -write_id3v2 1 " + aiff);
        Tool(TagTool() + "make riff " + aiff + " " + cover);
        Tool(ChunkTool() + "insert " + aiff + " SSND ANNO 'text:An annotation'");
        Tool(ChunkTool() + "insert " + aiff + " SSND APPL bytes:33");
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "ffmpeg, ffprobe, sox, flac, metaflac or python3-mutagen missing";
    }
    static std::string F(const std::string& name) { return dir->File(name); }

    // Processes `command` ("IN OUT ..." after `process`); the JSON report's
    // metadata, checked against the summary's lines.
    // `feed`: a command whose output is the host's standard input, a pipe.
    static json Process(const std::string& arguments, const std::string& feed = "") {
        const Result r = RunCommand((feed.empty() ? "" : feed + " | ") + kHost + " process " + arguments + " --json " +
                                    Quoted(F("report.json")));
        EXPECT_EQ(r.status, 0) << arguments << "\n" << r.output;
        ExpectValidReportFile(F("report.json"), arguments);
        const json file = json::parse(ReadBytes(F("report.json")))["files"][0];
        if (!file.contains("metadata")) return file;  // the file failed: its error is all there is
        const json& metadata = file["metadata"];
        for (const auto& [key, line] : {std::pair<const char*, const char*>{"carried", "carried"},
                                        {"dropped", "dropped (the old level)"},
                                        {"notCarried", "not carried"}}) {
            std::string joined;
            for (const json& phrase : metadata[key]) joined += (joined.empty() ? "" : "; ") + phrase.get<std::string>();
            if (!joined.empty()) {
                EXPECT_NE(r.output.find(std::string("  metadata ") + line + ": " + joined + "\n"), std::string::npos)
                    << r.output;
            }
        }
        return file;
    }
    static inline TempDir* dir = nullptr;
};

// Every input container into its own and into others: what each output
// holds, as other tools read it, and what the report names.
TEST_F(HostMetadata, EachContainerIntoItsOwnAndOthers) {
    const struct {
        const char* in;
        const char* out;
        std::vector<std::string> seen;    // parts of what the other tools see in the output
        std::vector<std::string> chunks;  // chunk ids the output holds
        int pictures;
        std::vector<std::string> carried, dropped, notCarried;  // parts of the report's phrases
    } kRows[] = {
        {"wav",
         "wav",
         {"TPE2", "Album Artist", "<PROJECT>x</PROJECT>", "unknown!", "labl"},
         {"bext", "LIST", "iXML", "cue ", "LIST", "abcd", "id3 "},
         1,
         {"chunks bext, LIST/INFO, iXML, cue, LIST/adtl, abcd, id3"},
         {"2 ID3 frames"},
         {}},
        // libsndfile's RF64 reader skips no pad byte: odd chunks stay out, named.
        {"wav",
         "rf64",
         {"<PROJECT>x</PROJECT>", "unknown!"},
         {"bext", "LIST", "iXML", "cue ", "abcd", "id3 "},
         1,
         {},
         {"2 ID3 frames"},
         {"the chunk 'LIST' (19 bytes): of odd size"}},
        {"wav",
         "w64",
         {"<PROJECT>x</PROJECT>", "unknown!", "labl"},
         {"fmt ", "bext", "LIST", "iXML", "cue ", "LIST", "abcd", "id3 ", "data"},
         0,
         {},
         {"2 ID3 frames"},
         {}},
        {"wav",
         "flac",
         {"TITLE=" + kTitle, "ARTIST=Art One", "ALBUMARTIST=Album Artist"},
         {},
         1,
         {"tags, 1 picture, mapped"},
         {},
         {"chunks bext, iXML, cue, LIST/adtl, abcd: FLAC holds no RIFF chunks"}},
        {"wav", "mp3", {"TPE1", "TPE2", "Album Artist"}, {}, 1, {"mapped"}, {}, {"bext"}},
        {"wav", "au", {}, {}, 0, {}, {}, {"bext", "AU holds no tags"}},
        // Comments exactly as the input holds them, the key's case too.
        {"flac",
         "flac",
         {"Artist=Art One", "ARTIST=Art Two", "mood=calm", "Cover (front)"},
         {},
         1,
         {"5 comments", "1 block"},
         {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_PEAK"},
         {}},
        {"flac",
         "wav",
         {"TPE1", "Art Two", "TALB"},
         {"LIST", "id3 "},
         1,
         {"mapped"},
         {"REPLAYGAIN_TRACK_GAIN"},
         {"MOOD: only the common fields go into WAV"}},
        {"flac",
         "aiff",
         {"TPE1", "Art Two", "TALB"},
         {"COMM", "ID3 ", "SSND"},
         1,
         {"mapped"},
         {"REPLAYGAIN_TRACK_GAIN"},
         {"MOOD"}},
        {"flac", "ogg", {"ALBUM", "Art Two"}, {}, 1, {"mapped"}, {"REPLAYGAIN_TRACK_GAIN"}, {"MOOD"}},
        {"flac", "mp3", {"TALB", "Art Two"}, {}, 1, {"mapped"}, {"REPLAYGAIN_TRACK_GAIN"}, {"MOOD"}},
        {"flac", "au", {}, {}, 0, {}, {"REPLAYGAIN_TRACK_GAIN"}, {"AU holds no tags"}},
        {"mp3",
         "mp3",
         {"TXXX:MusicBrainz Album Id", "COMM::eng", "a comment"},
         {},
         1,
         {"tags"},
         {"RVA2", "RVAD", "TXXX:REPLAYGAIN_TRACK_GAIN", "COMM:iTunNORM"},
         {}},
        {"mp3", "flac", {"TITLE=" + kTitle, "COMMENT=a comment"}, {}, 1, {"mapped"}, {}, {"MUSICBRAINZ_ALBUMID"}},
        {"ogg",
         "ogg",
         {"MOOD", "calm", "Artist Two"},
         {},
         1,
         {"tags"},
         {"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN"},
         {"ENCODER Lavc"}},  // the output's encoder names itself
        {"ogg",
         "opus",
         {"MOOD", "calm", "Artist Two"},
         {},
         1,
         {"tags"},
         {"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN"},
         {"ENCODER Lavc"}},  // the output's encoder names itself
        {"ogg", "flac", {"TITLE=" + kTitle, "ARTIST=Artist Two"}, {}, 1, {"mapped"}, {}, {"MOOD"}},
        {"aiff",
         "aiff",
         {"TPE2", "Album Artist", "An annotation"},
         {"COMM", "NAME", "ANNO", "APPL", "ID3 ", "SSND"},
         1,
         {"chunks NAME, ANNO, APPL, ID3"},
         {"2 ID3 frames"},
         {}},
        {"aiff",
         "wav",
         {"TPE2", "Album Artist", "An annotation"},  // ANNO as the comment
         {"LIST", "id3 "},
         1,
         {"mapped"},
         {},
         {"chunks APPL: WAV holds no AIFF chunks"}},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(row.in) + " -> " + row.out);
        const std::string input = F(std::string("in.") + row.in), output = F(std::string("out.") + row.out);
        const json report = Process(Quoted(input) + " " + Quoted(output));
        const Result decoded = RunCommand("ffmpeg -v error -i " + Quoted(output) + " -f null -");
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.output, "");
        EXPECT_EQ(ReadSound(output).Frames(), ReadSound(input).Frames());

        const std::string seen = SeenByOthers(output);
        for (const std::string& part : row.seen)
            EXPECT_NE(seen.find(part), std::string::npos) << part << " in\n" << seen;
        ExpectNoOldLevel(seen);
        if (std::string(row.out) != "au" && std::string(row.out) != "w64") {
            EXPECT_EQ(FfprobeTag(output, "title"), kTitle);
        }
        if (HoldsChunks(row.out)) {
            std::vector<std::string> ids = ChunkIds(output), expected = row.chunks;
            if (std::string(row.out) == "wav" || std::string(row.out) == "rf64") {
                // Where libsndfile puts its own chunks is its business: the carried ones, in order.
                const auto own = [](const std::string& id) {
                    return id == "fmt " || id == "data" || id == "ds64" || id == "PEAK";
                };
                ids.erase(std::remove_if(ids.begin(), ids.end(), own), ids.end());
            }
            EXPECT_EQ(ids, expected);
        }
        EXPECT_EQ(Pictures(output), row.pictures) << "pictures";
        const json& metadata = report["metadata"];
        ExpectNamed(metadata["carried"], row.carried, "carried");
        ExpectNamed(metadata["dropped"], row.dropped, "dropped");
        ExpectNamed(metadata["notCarried"], row.notCarried, "notCarried");
        if (row.notCarried.empty()) {
            EXPECT_TRUE(metadata["notCarried"].empty()) << metadata.dump();
        }
        EXPECT_TRUE(report["output"]["validBits"].is_null());
        EXPECT_TRUE(report["output"]["channelMask"].is_null());
    }
    // The loudness of a version 2 bext is the old level's: marked not valid, the rest as it was.
    const auto bext = [](const std::string& file) {
        for (const json& chunk : Chunks(file))
            if (chunk[0] == "bext") return chunk[2].get<std::string>();
        return std::string();
    };
    Process(Quoted(F("in.wav")) + " " + Quoted(F("out.wav")));
    const std::string in = bext(F("in.wav")), out = bext(F("out.wav"));
    ASSERT_EQ(in.size(), out.size());
    // The version at byte 346, the five loudness fields at 412, after the
    // UMID (in hex digits, twice the offsets).
    EXPECT_EQ(in.substr(692, 4), "0200");
    EXPECT_EQ(in.substr(824, 20), "0102030405060708090a");
    EXPECT_EQ(out.substr(824, 20), "ff7fff7fff7fff7fff7f");
    EXPECT_EQ(out.substr(0, 824), in.substr(0, 824));
    EXPECT_EQ(out.substr(844), in.substr(844));
    // With --loudness the run measured the output: its integrated loudness,
    // range and true peak in hundredths, the maxima it does not measure not valid.
    const json measured = Process(Quoted(F("in.wav")) + " " + Quoted(F("out.wav")) + " --loudness");
    const json& loudness = measured["loudness"]["output"];
    const std::string fields = bext(F("out.wav")).substr(824, 20);
    const auto hundredths = [&](size_t field) {
        const int v = std::stoi(fields.substr(4 * field + 2, 2) + fields.substr(4 * field, 2), nullptr, 16);
        return static_cast<int16_t>(v) / 100.0;
    };
    EXPECT_NEAR(hundredths(0), loudness["integratedLufs"].get<double>(), 0.006);
    EXPECT_NEAR(hundredths(1), loudness["rangeLu"].get<double>(), 0.006);
    EXPECT_NEAR(hundredths(2), loudness["truePeakDbtp"].get<double>(), 0.006);
    EXPECT_EQ(fields.substr(12), "ff7fff7f");
    ExpectNamed(measured["metadata"]["carried"], {"bext loudness as measured"}, "carried");
}

// --no-metadata: the sound alone, in every container that would have held it,
// and a FLAC output that still decodes.
TEST_F(HostMetadata, NoMetadataWritesNoneOfIt) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"wav", "wav"},
                                                                                  {"flac", "flac"},
                                                                                  {"mp3", "mp3"},
                                                                                  {"ogg", "ogg"},
                                                                                  {"aiff", "aiff"},
                                                                                  {"flac", "wav"},
                                                                                  {"mp3", "flac"}}) {
        SCOPED_TRACE(in + " -> " + out);
        const std::string output = F("bare." + out);
        const json report = Process(Quoted(F("in." + in)) + " " + Quoted(output) + " --no-metadata");
        EXPECT_EQ(report["metadata"], json::parse(R"({"carried": [], "dropped": [], "notCarried": []})"));
        EXPECT_EQ(Pictures(output), 0);
        EXPECT_EQ(FfprobeTag(output, "title"), "");
        if (out == "flac") {
            EXPECT_EQ(Tool("metaflac --export-tags-to=- " + Quoted(output)), "");
            EXPECT_EQ(Tool("metaflac --list " + Quoted(output) + " | grep 'type: [256] ' || true"), "");
            EXPECT_EQ(RunCommand("flac -t -s " + Quoted(output)).status, 0);
        } else if (out == "wav") {
            EXPECT_EQ(ChunkIds(output), (std::vector<std::string>{"fmt ", "data"}));
        } else if (out == "aiff") {
            EXPECT_EQ(ChunkIds(output), (std::vector<std::string>{"COMM", "SSND"}));
        } else {
            const json dump = json::parse(Tool(TagTool() + "dump " + Quoted(output)));
            for (const json& field : dump["fields"]) EXPECT_EQ(Upper(field[0]), "ENCODER") << dump.dump();
            EXPECT_TRUE(dump["frames"].empty()) << dump.dump();
        }
    }
}

// Standard input: a FLAC kept in a temporary file is carried as from its
// file; a WAV stream carries the chunks before its sound; and the host's WAV
// into a pipe, read by the host again, keeps the tags it mapped.
TEST_F(HostMetadata, StandardInputCarriesMetadata) {
    Process(Quoted(F("in.flac")) + " " + Quoted(F("from-file.flac")));
    const json flac = Process("- " + Quoted(F("piped.flac")) + " < " + Quoted(F("in.flac")));
    EXPECT_EQ(ReadBytes(F("piped.flac")), ReadBytes(F("from-file.flac")));
    ExpectNamed(flac["metadata"]["dropped"], {"REPLAYGAIN_TRACK_GAIN"}, "dropped");

    const std::string wav = F("piped.wav");
    RunCommand("cat " + Quoted(F("in.wav")) + " | " + kHost + " process - " + Quoted(wav) + " -q");
    EXPECT_EQ(ChunkIds(wav),
              (std::vector<std::string>{"fmt ", "bext", "LIST", "iXML", "cue ", "LIST", "abcd", "data"}));
    EXPECT_EQ(FfprobeTag(wav, "title"), kTitle);

    const std::string chained = F("chained.flac");
    const Result r = RunCommand("cat " + Quoted(F("in.flac")) + " | " + kHost + " process - - -q -t wav | " + kHost +
                                " process - " + Quoted(chained) + " -q");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string tags = Tool("metaflac --export-tags-to=- " + Quoted(chained));
    for (const std::string& part : {"TITLE=" + kTitle, std::string("ARTIST=Art Two"), std::string("ALBUM=Alb")})
        EXPECT_NE(tags.find(part), std::string::npos) << part << " in\n" << tags;
    EXPECT_EQ(Pictures(chained), 1);
    ExpectNoOldLevel(tags);
}

// A WAVE_FORMAT_EXTENSIBLE input of 24-bit samples with 20 valid bits: the
// output's fmt chunk keeps the valid bits and the channel mask, its samples'
// low 4 bits are zero, and the report says so.
TEST_F(HostMetadata, ExtensibleInputKeepsValidBitsAndChannelMask) {
    for (const auto& [channels, mask] : std::vector<std::pair<int, int>>{{1, 0x4}, {2, 0x3}}) {
        SCOPED_TRACE(channels);
        const std::string input = F("extensible.wav"), output = F("extensible-out.wav");
        // A tone whose samples use all 24 bits, so that the quantising shows.
        Tool(
            "/usr/bin/python3 -c \"import struct,sys,math\n"
            "c,m=int(sys.argv[2]),int(sys.argv[3])\n"
            "d=b''.join(struct.pack('<i',int(0.4*math.sin(i*0.05+k)*(1<<23)))[:3] for i in range(4410) for k in "
            "range(c))\n"
            "g=bytes.fromhex('0100000000001000800000aa00389b71')\n"
            "f=struct.pack('<HHIIHHHHI',0xFFFE,c,44100,44100*3*c,3*c,24,22,20,m)+g\n"
            "b=b'WAVEfmt '+struct.pack('<I',len(f))+f+b'data'+struct.pack('<I',len(d))+d\n"
            "open(sys.argv[1],'wb').write(b'RIFF'+struct.pack('<I',len(b))+b)\" " +
            Quoted(input) + " " + std::to_string(channels) + " " + std::to_string(mask));
        const json report = Process(Quoted(input) + " " + Quoted(output));
        EXPECT_EQ(report["output"]["validBits"], 20);
        EXPECT_EQ(report["output"]["channelMask"], mask);
        EXPECT_EQ(report["input"]["validBits"], 20);
        EXPECT_EQ(report["input"]["channelMask"], mask);
        const std::string bytes = ReadBytes(output);
        const size_t fmt = bytes.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        const auto u16 = [&](size_t at) { return (unsigned char)bytes[at] | (unsigned char)bytes[at + 1] << 8; };
        EXPECT_EQ(u16(fmt + 8), 0xFFFE);
        EXPECT_EQ(u16(fmt + 8 + 2), channels);
        EXPECT_EQ(u16(fmt + 8 + 14), 24);
        EXPECT_EQ(u16(fmt + 8 + 18), 20);
        EXPECT_EQ(u16(fmt + 8 + 20) | u16(fmt + 8 + 22) << 16, mask);
        const size_t data = bytes.find("data", fmt);
        ASSERT_NE(data, std::string::npos);
        size_t lowBits = 0, loud = 0;
        for (size_t at = data + 8; at + 3 <= bytes.size(); at += 3) {
            lowBits += (bytes[at] & 0x0F) != 0;
            loud += bytes[at + 2] != 0;
        }
        EXPECT_EQ(lowBits, 0u);
        EXPECT_GT(loud, 0u);
        EXPECT_EQ(ReadSound(output).Frames(), 4410u);
    }
}

}  // namespace

// Faults found, disabled until the host is mended: what the report and
// the outputs should hold and do not.
namespace {

// What the report leaves out or misnames: old-level tags dropped on the way
// into another container are not named as dropped (the iTunNORM comment is
// named as not carried instead), an RF64 output's "carried" names the odd
// chunks it left out, INFO fields TagLib does not map (ICOP, ISFT) vanish
// unnamed, and a streamed WAV's chunks after its sound are not named. (A
// WAV on standard input from a file is read where it is, chunks after the
// sound and all.)
TEST_F(HostMetadata, TheReportNamesEverythingLeftOut) {
    const std::string info = F("info.wav");
    Tool("ffmpeg -v error -y -i " + F("tone.wav") + " -metadata title=T -metadata copyright=Cop " + info);
    const struct {
        std::string arguments;
        const char* array;
        std::vector<std::string> named, notNamed;
        std::string feed = "";
    } kRows[] = {
        {Quoted(F("in.mp3")) + " " + Quoted(F("fault.flac")),
         "dropped",
         {"RVA2", "RVAD", "REPLAYGAIN_TRACK_GAIN", "ITUNNORM"},
         {}},
        {Quoted(F("in.mp3")) + " " + Quoted(F("fault.flac")), "notCarried", {}, {"ITUNNORM"}},
        {Quoted(F("in.ogg")) + " " + Quoted(F("fault.flac")),
         "dropped",
         {"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN"},
         {}},
        {Quoted(F("in.aiff")) + " " + Quoted(F("fault.wav")), "dropped", {"RVA2", "REPLAYGAIN_TRACK_GAIN"}, {}},
        {Quoted(F("in.wav")) + " " + Quoted(F("fault.rf64")), "carried", {}, {"LIST/adtl"}},
        {Quoted(info) + " " + Quoted(F("fault.flac")), "notCarried", {"COPYRIGHT"}, {}},
        {"- " + Quoted(F("fault.wav")), "notCarried", {"bytes after the sound"}, {}, "cat " + Quoted(F("in.wav"))},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.arguments + ": " + row.array);
        const json phrases = Process(row.arguments, row.feed)["metadata"][row.array];
        ExpectNamed(phrases, row.named, row.array);
        for (const std::string& part : row.notNamed)
            EXPECT_EQ(phrases.dump().find(part), std::string::npos) << phrases.dump();
    }
}

// Tags wherever the input holds them are carried or named: a W64's id3
// chunk (TagLib reads no W64 file; the host writes one there for what INFO
// cannot hold, a picture), and a field that a second tag gives another
// value (INFO beside an ID3 chunk, a second ANNO chunk), of which only the
// first tag's goes into another container.
TEST_F(HostMetadata, EveryTagIsCarriedOrNamed) {
    Process(Quoted(F("in.flac")) + " " + Quoted(F("tags.w64")));
    ASSERT_EQ(ChunkIds(F("tags.w64")), (std::vector<std::string>{"fmt ", "LIST", "id3 ", "data"}));
    const std::string twoTitles = F("two-titles.wav"), twoNotes = F("two-notes.aiff");
    Tool("ffmpeg -v error -y -i " + F("tone.wav") + " -metadata title=Info -metadata artist=Art " + twoTitles);
    // An ID3v2.3 tag of one frame: TIT2 "Id3 title".
    Tool(ChunkTool() + "insert " + twoTitles +
         " data 'id3 ' hex:49443303000000000014544954320000000a000000496433207469746c65");
    Tool("cp " + Quoted(F("in.aiff")) + " " + twoNotes);
    // Tag chunks TagLib reads nothing in: an ID3 header over bytes that are no
    // frames, an INFO list whose one field claims more bytes than it holds.
    const std::string unread = F("unread.wav");
    Tool("cp " + F("tone.wav") + " " + unread);
    Tool(ChunkTool() + "insert " + unread + " data 'id3 ' hex:4944330400007f7f7f7f67617262616765");
    Tool(ChunkTool() + "insert " + unread + " data LIST hex:494e464f494e414dff0000005400");
    // An ID3 chunk with a frame TagLib gives no field (PRIV) beside a title.
    const std::string priv = F("priv.wav");
    Tool("cp " + F("tone.wav") + " " + priv);
    Tool(ChunkTool() + "insert " + priv +
         " data 'id3 ' hex:4944330300000000002154495432000000030000005474505249560000000a00006f776e65720064617461");
    // An AU by ffmpeg: its title in the header's annotation.
    Tool("ffmpeg -v error -y -i " + F("tone.wav") + " -metadata title='Au title' " + F("tags.au"));
    // A CAF by ffmpeg (an info chunk: title, artist, encoder), a marker chunk after its sound.
    const std::string caf = F("tags.caf");
    Tool("ffmpeg -v error -y -i " + F("tone.wav") + " -metadata title='Caf title' -metadata artist=Art " + caf);
    Tool("printf 'mark\\000\\000\\000\\000\\000\\000\\000\\004\\000\\000\\000\\000' >>" + caf);
    Tool(ChunkTool() + "insert " + twoNotes + " SSND ANNO 'text:Another annotation'");
    const struct {
        std::string in, out;
        int pictures;
        std::string title;
        std::vector<std::string> notCarried;  // parts of the report's phrases
    } kRows[] = {
        {"tags.w64", "w64.flac", 1, kTitle, {}},
        {"tags.w64", "w64.mp3", 1, kTitle, {}},
        {"tags.w64", "w64.aiff", 1, kTitle, {}},
        {"two-titles.wav", "titles.flac", 0, "Id3 title", {"the other values of TITLE in INFO"}},
        {"two-titles.wav", "titles.ogg", 0, "Id3 title", {"the other values of TITLE in INFO"}},
        {"two-notes.aiff", "notes.flac", 1, kTitle, {"the other values of COMMENT in an ANNO chunk"}},
        {"tags.caf", "caf.flac", 0, "Caf title", {"\"encoder\" (CAF info)", "chunks mark: the host carries no CAF chunks"}},
        {"tags.caf", "caf.mp3", 0, "Caf title", {"\"encoder\" (CAF info)", "chunks mark: the host carries no CAF chunks"}},
        {"tags.caf", "caf.caf", 0, "", {"2 tags: CAF holds no tags", "chunks mark: the host carries no CAF chunks"}},
        {"tags.au", "au.flac", 0, "", {"the annotation of the AU header"}},
        {"unread.wav", "unread.flac", 0, "", {"chunks id3, LIST/INFO: no tags the host can read in them"}},
        {"priv.wav", "priv.flac", 0, "Tt", {"PRIV (a frame TagLib reads no field from)"}},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.in + " -> " + row.out);
        const json report = Process(Quoted(F(row.in)) + " " + Quoted(F(row.out)));
        EXPECT_EQ(Pictures(F(row.out)), row.pictures);
        EXPECT_EQ(FfprobeTag(F(row.out), "title"), row.title);
        const json& notCarried = report["metadata"]["notCarried"];
        ExpectNamed(notCarried, row.notCarried, "notCarried");
        if (row.notCarried.empty()) {
            EXPECT_TRUE(notCarried.empty()) << notCarried.dump();
        }
    }
    // One value in both tags is one value: nothing is named.
    const json same = Process(Quoted(F("in.wav")) + " " + Quoted(F("same.flac")));
    EXPECT_EQ(same["metadata"]["notCarried"].dump().find("other values"), std::string::npos);
}

// A Vorbis comment that libFLAC's checks refuse (a value that is not UTF-8,
// an entry without "="): the run fails with "std::bad_alloc" and writes no
// FLAC output; into another container the non-UTF-8 value becomes an empty
// field while the report counts it as carried.
TEST_F(HostMetadata, CommentsThatAreNotUtf8) {
    const std::string input = F("latin1.flac");
    Tool("flac -s -f -o " + input + " " + F("tone.wav"));
    Tool(
        "/usr/bin/python3 -c \"import struct,sys\n"
        "d=open(sys.argv[1],'rb').read();i=4;b=[]\n"
        "while True:\n"
        " h=d[i];n=int.from_bytes(d[i+1:i+4],'big');b.append((h&127,d[i+4:i+4+n]));i+=4+n\n"
        " if h&128: break\n"
        "e=[b'TITLE=Caf\\xe9',b'NOEQUALS',b'ALBUM=Good']\n"
        "v=struct.pack('<I',1)+b'v'+struct.pack('<I',len(e))+b''.join(struct.pack('<I',len(x))+x for x in e)\n"
        "b=[x for x in b if x[0]!=4];b.insert(1,(4,v));o=b'fLaC'\n"
        "for k,(t,p) in enumerate(b): o+=bytes([t|(128 if k==len(b)-1 else 0)])+len(p).to_bytes(3,'big')+p\n"
        "open(sys.argv[1],'wb').write(o+d[i:])\" " +
        input);
    const json flac = Process(Quoted(input) + " " + Quoted(F("latin1-out.flac")));
    EXPECT_TRUE(flac["error"].is_null()) << flac.dump();
    const json wav = Process(Quoted(input) + " " + Quoted(F("latin1-out.wav")));
    const std::string title = FfprobeTag(F("latin1-out.wav"), "title");
    // Either the value (read as Latin-1) or a phrase saying why it is not there.
    if (title.empty())
        ExpectNamed(wav["metadata"]["notCarried"], {"TITLE"}, "notCarried");
    else
        EXPECT_EQ(title, "Caf\xc3\xa9");
}

// An extensible input into a float WAV: the fmt chunk says 0 valid bits
// (sox refuses the file: "fmt with padded samples") and the report gives no
// channel mask; into RF64 the mask and valid bits are lost unnamed.
TEST_F(HostMetadata, ExtensibleFieldsInEveryOutput) {
    const std::string input = F("extensible.wav");
    Tool(
        "/usr/bin/python3 -c \"import struct,sys,math\n"
        "d=b''.join(struct.pack('<i',int(0.4*math.sin(i*0.05)*(1<<23)))[:3] for i in range(4410))\n"
        "f=struct.pack('<HHIIHHHHI',0xFFFE,1,44100,44100*3,3,24,22,20,2)+bytes.fromhex('"
        "0100000000001000800000aa00389b71')\n"
        "b=b'WAVEfmt '+struct.pack('<I',len(f))+f+b'data'+struct.pack('<I',len(d))+d\n"
        "open(sys.argv[1],'wb').write(b'RIFF'+struct.pack('<I',len(b))+b)\" " +
        input);
    const json asFloat = Process(Quoted(input) + " " + Quoted(F("float.wav")) + " --format float");
    EXPECT_EQ(asFloat["output"]["channelMask"], 2);
    EXPECT_EQ(RunCommand("sox " + Quoted(F("float.wav")) + " -n").status, 0);
    const std::string bytes = ReadBytes(F("float.wav"));
    const size_t fmt = bytes.find("fmt ");
    EXPECT_EQ((unsigned char)bytes[fmt + 8 + 18], 32) << "wValidBitsPerSample";
    const json rf64 = Process(Quoted(input) + " " + Quoted(F("extensible.rf64")));
    if (rf64["output"]["channelMask"].is_null()) ExpectNamed(rf64["metadata"]["notCarried"], {"channel mask"}, "notCarried");
}

}  // namespace

// Sizes across every boundary a chunk header or a reader has, into every
// container of the chunk's family; large pictures into every container that
// takes pictures. Each chunk or picture of the input is in the output, as a
// reader that shares no code with the host finds it (the chunk tool,
// mutagen), or named in the report as not carried; the output decodes
// (ffmpeg) and holds every frame (libsndfile).
namespace {

// The bytes the chunk tool's "bytes:N" payload holds.
std::string ToolPayloadHex(size_t size) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>((i * 131 + 7) % 251);
        text += {hex[c >> 4], hex[c & 15]};
    }
    return text;
}

// The report's phrases joined, to search.
std::string Phrases(const json& phrases) {
    std::string joined;
    for (const json& phrase : phrases) joined += phrase.get<std::string>() + "\n";
    return joined;
}

TEST_F(HostMetadata, ChunksOfEverySizeAreCarriedOrNamed) {
    // 16-bit and 8-byte edges, odd sizes (a pad byte), and both sides of
    // 51,200 bytes, past which libsndfile's readers step over a chunk by
    // seeking rather than in their header buffer.
    const std::vector<size_t> kSizes = {0, 1,     2,     7,     8,     9,      255,    256,    65535,
                                        65536, 65537, 51199, 51200, 51201,  51207,  51208,  100001,
                                        100004, 100008, (1u << 20) + 3};
    const struct {
        const char* in;
        std::vector<const char*> outs;
        bool everySize;  // else the sizes about 51,200 and 64 kB alone
    } kFamilies[] = {
        {"wav", {"wav", "w64", "rf64"}, true},
        {"w64", {"wav", "w64", "rf64"}, false},
        {"rf64", {"wav", "w64", "rf64"}, false},
        {"aiff", {"aiff"}, true},
    };
    const std::string tone = F("chunk-tone.wav");
    Tool("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 0.1 sine 440 vol 0.5");
    for (const auto& family : kFamilies) {
        const std::string base = F(std::string("chunk-base.") + family.in);
        if (std::string(family.in) == "wav")
            Tool("cp " + tone + " " + base);
        else
            Tool(kHost + " process " + tone + " " + base + " -q --no-metadata");
        for (const size_t size : kSizes) {
            // (W64 and RF64 inputs with chunks ending off their boundaries,
            // pad after them, are read too: libsndfile is shown the pad
            // within the masked chunk's size.)
            if (!family.everySize && size < 51199 && size != 65535 && size != 65537) continue;
            const std::string id = family.in == std::string("aiff") ? "abcd" : "iXML";
            const std::string input = F("chunk-" + std::to_string(size) + "." + family.in);
            Tool("cp " + base + " " + input);
            Tool(ChunkTool() + "insert " + input + " " + (id == "abcd" ? "SSND" : "data") + " " + id + " bytes:" +
                 std::to_string(size));
            const std::string payload = ToolPayloadHex(size);
            for (const char* out : family.outs) {
                SCOPED_TRACE(std::string(family.in) + " with a chunk of " + std::to_string(size) + " bytes -> " + out);
                const std::string output = F(std::string("chunk-out.") + out);
                const json report = Process(Quoted(input) + " " + Quoted(output));
                ASSERT_TRUE(report.contains("metadata")) << report.dump();
                EXPECT_EQ(RunCommand("ffmpeg -v error -i " + Quoted(output) + " -f null -").output, "");
                EXPECT_EQ(ReadSound(output).Frames(), 800u);
                std::vector<std::string> held;
                for (const json& chunk : Chunks(output))
                    if (chunk[0] == id) held.push_back(chunk[2]);
                const std::string carried = Phrases(report["metadata"]["carried"]),
                                  notCarried = Phrases(report["metadata"]["notCarried"]);
                const std::string named = "the chunk '" + id + "' (" + std::to_string(size) + " bytes)";
                if (held.empty()) {
                    EXPECT_NE(notCarried.find(named), std::string::npos) << "neither carried nor named:\n"
                                                                         << notCarried;
                    EXPECT_EQ(carried.find(id), std::string::npos) << carried;
                    continue;
                }
                ASSERT_EQ(held.size(), 1u);
                EXPECT_EQ(notCarried.find(id), std::string::npos) << notCarried;
                EXPECT_NE(carried.find("chunks " + id), std::string::npos) << carried;
                // Its bytes as they were; zeros after them only where the report says so.
                ASSERT_GE(held[0].size(), payload.size());
                EXPECT_EQ(held[0].compare(0, payload.size(), payload), 0);
                const std::string after = held[0].substr(payload.size());
                if (!after.empty()) {
                    EXPECT_EQ(after, std::string(after.size(), '0'));
                    EXPECT_NE(carried.find(named + ": with " + std::to_string(after.size() / 2) + " zero bytes"),
                              std::string::npos)
                        << carried;
                }
            }
        }
    }
}

// Pictures about the sizes where a container's limits lie: 51,200 bytes
// (libsndfile's readers), 64 kB, FLAC's 16 MB block (the largest picture a
// block holds with its MIME type "image/png" and no description is
// 16,777,174 bytes), and past it.
TEST_F(HostMetadata, PicturesOfEverySizeAreCarriedOrNamed) {
    const struct {
        size_t size;
        std::vector<const char*> outs;
    } kRows[] = {
        {50378, {"flac", "ogg", "mp3", "wav", "w64", "rf64", "aiff"}},
        {50379, {"flac", "w64", "rf64"}},
        {65537, {"flac", "w64", "rf64"}},
        {203000, {"flac", "ogg", "mp3", "wav", "w64", "rf64", "aiff"}},
        {16777174, {"flac"}},
        {16777175, {"flac", "rf64"}},
        {18874368, {"flac", "ogg", "mp3", "w64"}},
    };
    const std::vector<const char*> kInputs = {"mp3", "flac"};
    for (const char* in : kInputs) {
        for (const auto& row : kRows) {
            if (std::string(in) == "flac" && row.size > 16777174) continue;  // no FLAC input holds one
            const std::string input = F("picture-" + std::to_string(row.size) + "." + in);
            if (std::string(in) == "mp3")
                Tool("ffmpeg -v error -y -i " + F("tone.wav") + " -t 0.2 -metadata title=T " + input);
            else
                Tool("flac -s -f -o " + input + " -T TITLE=T " + F("tone.wav"));
            Tool(TagTool() + "picture " + input + " " + std::to_string(row.size));
            for (const char* out : row.outs) {
                if (std::string(in) == out) continue;  // within a container: its own tests
                SCOPED_TRACE(std::string(in) + " with a picture of " + std::to_string(row.size) + " bytes -> " + out);
                const std::string output = F(std::string("picture-out.") + out);
                const json report = Process(Quoted(input) + " " + Quoted(output));
                ASSERT_TRUE(report.contains("metadata")) << report.dump();
                // The sound decodes (ffmpeg's PNG parser, which probes the picture, reads on past its end).
                const Result decoded = RunCommand("ffmpeg -v error -i " + Quoted(output) +
                                                  " -map 0:a -f null - 2>&1 | grep -v '^\\[png @'");
                EXPECT_EQ(decoded.output, "");
                const json sizes = json::parse(Tool(TagTool() + "pictures " + Quoted(output)));
                const std::string carried = Phrases(report["metadata"]["carried"]),
                                  notCarried = Phrases(report["metadata"]["notCarried"]);
                if (sizes.empty()) {
                    EXPECT_NE(notCarried.find("picture"), std::string::npos) << notCarried;
                    EXPECT_EQ(carried.find("picture"), std::string::npos) << carried;
                } else {
                    EXPECT_EQ(sizes, json::array({row.size}));
                    EXPECT_NE(carried.find("1 picture"), std::string::npos) << carried;
                    EXPECT_EQ(notCarried.find("picture"), std::string::npos) << notCarried;
                    EXPECT_EQ(notCarried.find("id3"), std::string::npos) << notCarried;
                }
            }
        }
    }
}

}  // namespace
