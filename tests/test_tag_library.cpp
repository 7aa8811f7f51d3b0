// Tags through TagLib: fixtures made by ffmpeg and mutagen, outputs written by
// libsndfile as the host writes them, then the host's tag functions, and the
// result read back by ffprobe and mutagen (never by TagLib, which wrote it) and
// decoded by ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/errors.h"
#include "sound/metadata/tag_library.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

using json = nlohmann::json;

// The two bytes after the space are one character. A container or tool that took them for Latin-1
// would give back two characters, so a comparison with this title also checks the encoding.
const std::string kTitle = "Title \xc3\xbc";  // "Title ü": UTF-8 through every container
// Two values, so that a field kept as a list can be told from one joined into a single text.
const std::vector<std::string> kArtists{"Artist One", "Artist Two"};

// For the shell: spaces and parentheses pass through untouched, but the text itself must hold no
// single quote, which would end the quoting early.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// TARGETON_TEST_DATA must be set before a test gets here, as a std::string cannot be made from the
// null pointer getenv gives for an unset variable.
std::string Tool() { return std::string(std::getenv("TARGETON_TEST_DATA")) + "/tags/tag_tool.py"; }

// Debian's python3 (mutagen is its package), not whichever python3 is first on PATH.
bool ToolsPresent() {
    // The chain stops at the first command that fails, so status 0 means that all four ran. The
    // tests skip themselves otherwise.
    return RunCommand("ffmpeg -version && ffprobe -version && sox --version && /usr/bin/python3 -c 'import mutagen'")
               .status == 0;
}

// ASSERT_EQ needs a function returning void and leaves only this one: after a failed command the
// failure is recorded, but the caller carries on.
void Shell(const std::string& command) {
    const Result r = RunCommand(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

// stderr is discarded so that a warning cannot get mixed into the JSON. A failed run is recorded
// as a test failure and gives an empty object, where parsing its output would throw.
json Dump(const std::string& file) {
    const Result r = RunCommand("/usr/bin/python3 " + Tool() + " dump " + Quoted(file) + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0 ? json::parse(r.output) : json::object();
}

// The values of a field, by an ID3 frame's hash key or a Xiph key (case ignored).
std::vector<std::string> Values(const json& dump, const std::string& key) {
    std::vector<std::string> values;
    // The strings are taken by value because they are upper-cased in place. The cast to unsigned
    // char matters: toupper is undefined for a negative char, which a UTF-8 byte can be.
    auto same = [](std::string a, std::string b) {
        for (auto* s : {&a, &b})
            for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return a == b;
    };
    // Each field is a pair of key and value, the value being one text or an array of them. Arrays
    // are flattened and repeated keys add up, so ["ARTIST", ["Artist One", "Artist Two"]] and two
    // separate ARTIST fields both give two values, in file order.
    for (const json& field : dump["fields"]) {
        if (!same(field[0], key)) continue;
        if (field[1].is_array())
            for (const json& v : field[1]) values.push_back(v);
        else
            values.push_back(field[1]);
    }
    return values;
}

// Two lower-case digits a byte, the high half first: 0xC3 gives "c3". The loop variable is
// unsigned so that both halves index within 0 to 15. Picture bytes are compared in this form with
// the dump's.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// ffmpeg decodes it without a complaint, and ffprobe's tag `key` of the file or of its sound stream
// (not of a picture's stream, which ffprobe titles with the picture's description).
std::string FfprobeTag(const std::string& file, const std::string& key) {
    const Result decoded = RunCommand("ffmpeg -v error -i " + Quoted(file) + " -f null -");
    EXPECT_EQ(decoded.status, 0);
    // ffmpeg can report damage and still end with status 0, so its output has to be empty as well.
    EXPECT_EQ(decoded.output, "") << file;
    const Result r = RunCommand("ffprobe -v error -select_streams a:0 -show_entries format_tags=" + key +
                                ":stream_tags=" + key + " -of default=nw=1:nk=1 " + Quoted(file));
    std::string value = r.output;
    // The file and its stream may both hold the tag, each printed on a line of its own. The first
    // line is kept, without its line end.
    if (const size_t end = value.find('\n'); end != std::string::npos) value.resize(end);
    return value;
}

// Owns a descriptor from construction to destruction. Hand it on by reference or as an int: a copy
// would close the same descriptor a second time.
class Fd {
public:
    // A failed open is recorded but does not stop the test. The -1 stays in fd, and the destructor
    // skips it.
    Fd(const std::string& file, int flags) : fd(::open(file.c_str(), flags)) { EXPECT_GE(fd, 0) << file; }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Still open: the tag functions never close a descriptor.
    bool Open() const { return ::fcntl(fd, F_GETFD) != -1; }
    // Lets an Fd stand where a plain descriptor is expected, ownership staying here.
    operator int() const { return fd; }

private:
    int fd;
};

struct Fixtures {
    // Must stay the first member: members are initialised in order of declaration, and the paths
    // below are made from it.
    TempDir dir;
    std::string tone = dir.File("tone.wav"), cover = dir.File("cover.png");
    Fixtures() {
        // One second of a 440 Hz sine, stereo at 44.1 kHz, is the sound behind every tagged input.
        // The cover is a single red frame of 16 by 16 pixels.
        Shell("sox -n -r 44100 -c 2 -b 16 " + tone + " synth 1 sine 440 vol 0.5");
        Shell("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 " + cover);
    }
    // A tagged input: ffmpeg's title (and cover for "mp3v23"), then mutagen's
    // multi-valued artist, old-level tags and others (tag_tool.py).
    std::string Input(const std::string& kind) {
        // rfind with position 0 tests for a prefix: "mp3v23" and "mp3v24" both get the extension
        // "mp3", while "ogg" and "opus" are their own. The file name keeps the whole kind, so the
        // two MP3 inputs do not collide.
        const std::string ext = kind.rfind("mp3", 0) == 0 ? "mp3" : kind;
        const std::string file = dir.File("in-" + kind + "." + ext);
        const std::string codec = ext == "ogg" ? "libvorbis" : ext == "opus" ? "libopus" : "libmp3lame";
        // The PNG is copied, not encoded again, so that the embedded picture can be compared byte
        // for byte with the cover file. The comment "Cover (front)" is how ffmpeg is told the
        // picture's type, which is read back as 3.
        const std::string picture =
            kind == "mp3v23"
                ? " -i " + cover + " -map 0 -map 1 -c:v copy -id3v2_version 3 -metadata:s:v comment='Cover (front)'"
                : "";
        // ffmpeg runs without -y and the path depends on the kind alone, so ask one Fixtures for
        // each kind once.
        Shell("ffmpeg -v error -i " + tone + picture + " -c:a " + codec + " -metadata title=" + Quoted(kTitle) + " " +
              file);
        // Has to follow ffmpeg, since it edits the file ffmpeg has just made.
        Shell("/usr/bin/python3 " + Tool() + " make " + kind + " " + file + " " + cover);
        return file;
    }
};

// The libsndfile format for an extension, used both to write an output and to tell the host
// functions what they are given. Opus shares the Ogg container with Vorbis, so the subtype tells
// them apart. Any other extension counts as MP3.
int Format(const std::string& ext) {
    if (ext == "ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (ext == "opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
}

// The text after the last dot. Without a dot, npos + 1 wraps to 0 and the whole name comes back.
std::string Ext(const std::string& file) { return file.substr(file.rfind('.') + 1); }

// An output as the host's libsndfile writes it (a second of a tone at 48 kHz,
// which Opus takes), and its length in frames.
sf_count_t WriteOutput(const std::string& file) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = Format(Ext(file));
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason for the last failed open.
    EXPECT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
    if (!f) return 0;
    std::vector<float> data(2 * 48000);
    // Samples are interleaved, so i / 2 is the frame and both channels get the same value: i = 10
    // and i = 11 are both frame 5, sin(0.25) at half scale.
    for (size_t i = 0; i < data.size(); ++i) data[i] = 0.5f * static_cast<float>(std::sin(0.05 * double(i / 2)));
    // The count is in frames, not floats: 48000 frames of two channels use up all 96000 values.
    sf_writef_float(f, data.data(), 48000);
    // Closing completes the file, so it must come before the file is read back.
    sf_close(f);
    // The length is measured by decoding, not taken as 48000, because a lossy codec may add or
    // trim frames. Tests compare it with the length after tagging.
    return static_cast<sf_count_t>(ReadSound(file).Frames());
}

// For each kind, an untagged output is written and dumped, the input's tags are carried into it,
// and it is dumped again. The second dump must show the input's tags without the old-level ones,
// and the sound and encoder details of the first.
TEST(TagLibrary, CarriesEveryTagOfItsContainerButTheOldLevel) {
    if (!ToolsPresent()) GTEST_SKIP() << "ffmpeg, sox or python3-mutagen missing";
    Fixtures fx;
    const std::string coverHex = Hex(ReadBytes(fx.cover));
    const struct {
        // `dropped` is the full list of names the host must report, repeats included. "mp3v24" has
        // five, of which the raw ID3 test below finds three in the ID3v2 tag; the other two lie
        // outside it.
        const char* kind;
        std::vector<std::string> dropped;
        const char* kept;  // a tag of no mapped field, carried in its own form
    } cases[] = {
        {"mp3v23", {"RVAD", "RVA2", "COMM:iTunNORM", "TXXX:REPLAYGAIN_TRACK_GAIN"}, "TXXX:MusicBrainz Album Id"},
        {"mp3v24",
         {"RVA2", "COMM:iTunNORM", "TXXX:REPLAYGAIN_TRACK_GAIN", "MP3GAIN_MINMAX", "REPLAYGAIN_TRACK_GAIN"},
         "TXXX:MusicBrainz Album Id"},
        {"ogg", {"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN"}, "MOOD"},
        {"opus", {"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN"}, "MOOD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string input = fx.Input(c.kind);
        const std::string output = fx.dir.File(std::string("out-") + c.kind + "." + Ext(input));
        const sf_count_t frames = WriteOutput(output);
        // Taken before the tags are carried, as the output is changed in place: this is the only
        // record of its own length, vendor and encoder.
        const json before = Dump(output);

        Fd in(input, O_RDONLY), out(output, O_RDWR);
        const host::TagsWritten written = host::CarryTags(in, out, Format(Ext(input)), input, output);
        EXPECT_TRUE(in.Open() && out.Open());
        // Both lists are copied and sorted, so the order in which tags are dropped is left open
        // while names and repeats still count.
        std::vector<std::string> names = written.droppedNames, expected = c.dropped;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(written.droppedOldLevel, static_cast<int>(c.dropped.size()));

        const json after = Dump(output);
        // Rewriting tags can move the sound within the file. The same number of decoded frames and
        // the same reported length show that none was lost or taken for tag data.
        EXPECT_EQ(static_cast<sf_count_t>(ReadSound(output).Frames()), frames);
        EXPECT_DOUBLE_EQ(after["length"].get<double>(), before["length"].get<double>());
        EXPECT_EQ(FfprobeTag(output, "title"), kTitle);
        const bool id3 = Ext(input) == "mp3";
        EXPECT_EQ(Values(after, id3 ? "TIT2" : "TITLE"), std::vector<std::string>{kTitle});
        // ID3v2.3 has one text per frame: the writer of the input joined them.
        EXPECT_EQ(Values(after, id3 ? "TPE1" : "ARTIST"),
                  std::string(c.kind) == "mp3v23" ? std::vector<std::string>{"Artist One/Artist Two"} : kArtists);
        EXPECT_EQ(Values(after, c.kept), (std::vector<std::string>{id3 ? "mb-1" : "calm"}));
        // The whole dump is searched as text, so an old-level tag is found under any key and in
        // any of the tags it lists.
        const std::string all = after.dump();
        for (const char* gone : {"REPLAYGAIN", "R128_", "RVA2", "RVAD", "iTunNORM", "MP3GAIN"})
            EXPECT_EQ(all.find(gone), std::string::npos) << gone << " in " << all;
        // The "mp3v24" input is made without a picture.
        if (std::string(c.kind) != "mp3v24") {
            ASSERT_EQ(after["pictures"].size(), 1u) << all;
            EXPECT_EQ(after["pictures"][0]["data"], coverHex);
            EXPECT_EQ(after["pictures"][0]["mime"], "image/png");
        }
        if (id3) {
            // The tag keeps the input's ID3 version: a 2.3 tag is not raised to 2.4 on the way.
            EXPECT_EQ(after["version"], std::string(c.kind) == "mp3v23" ? 3 : 4);
            // A comment without a description, in English. It must survive although COMM:iTunNORM,
            // a frame of the same type, is dropped.
            EXPECT_EQ(Values(after, "COMM::eng"), std::vector<std::string>{"a comment"});
        }
        if (std::string(c.kind) == "mp3v24") {
            EXPECT_EQ(after["ape"], json::array({"Label"}));
            const std::string bytes = ReadBytes(output);
            // An ID3v1 tag is the last 128 bytes of a file and starts with "TAG".
            EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG") << "the ID3v1 tag";
        }
        if (!id3) {
            EXPECT_EQ(after["vendor"], before["vendor"]) << "the output's vendor is its encoder's";
            EXPECT_EQ(Values(after, "ENCODER"), Values(before, "ENCODER")) << "and its ENCODER";
        }
    }
}

TEST(TagLibrary, ReadsTheCommonFieldsAndPicturesOfEachContainer) {
    if (!ToolsPresent()) GTEST_SKIP() << "ffmpeg, sox or python3-mutagen missing";
    Fixtures fx;
    const std::string wav = fx.dir.File("info.wav"), rf64 = fx.dir.File("info.rf64"), aiff = fx.dir.File("id3.aiff"),
                      flac = fx.dir.File("in.flac");
    // Starts and ends with a space, so that it can be put between the input and either a further
    // option or the output path.
    const std::string meta = " -metadata title=" + Quoted(kTitle) + " -metadata artist=" + Quoted(kArtists[0]) +
                             " -metadata album_artist=AA ";
    Shell("ffmpeg -v error -i " + fx.tone + meta + wav);
    // Forces the RF64 header, which ffmpeg would otherwise not use for so small a file. The
    // container is named because the extension does not tell ffmpeg which to write.
    Shell("ffmpeg -v error -i " + fx.tone + meta + "-rf64 always -f wav " + rf64);
    // The AIFF writer leaves ID3 tags out unless asked.
    Shell("ffmpeg -v error -i " + fx.tone + meta + "-write_id3v2 1 " + aiff);
    Shell("ffmpeg -v error -i " + fx.tone + meta + flac);
    const struct {
        std::string file;
        int format;
        std::vector<std::string> artists;
        size_t pictures;
        bool albumArtist;
    } cases[] = {
        {wav, SF_FORMAT_WAV, {kArtists[0]}, 0, false},  // INFO has no album artist
        {rf64, SF_FORMAT_RF64, {kArtists[0]}, 0, false},
        {aiff, SF_FORMAT_AIFF, {kArtists[0]}, 0, true},
        {fx.Input("ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, kArtists, 1, false},
        {fx.Input("opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, kArtists, 1, false},
        {fx.Input("mp3v24"), SF_FORMAT_MPEG, kArtists, 0, false},
        {fx.Input("mp3v23"), SF_FORMAT_MPEG, {"Artist One/Artist Two"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Fd fd(c.file, O_RDONLY);
        const host::CommonTags tags = host::ReadCommonTags(fd, c.format, c.file);
        EXPECT_TRUE(fd.Open());
        std::vector<std::string> titles, artists, albumArtists;
        // A field with several values comes as the same key repeated, so the values are collected
        // in order and compared as lists.
        for (const auto& [key, value] : tags.fields) {
            if (key == "TITLE") titles.push_back(value);
            if (key == "ARTIST") artists.push_back(value);
            if (key == "ALBUMARTIST") albumArtists.push_back(value);
            // Every key handed out must be one of the mapped properties; a tag outside that list
            // is a failure here.
            EXPECT_NE(std::find(host::MappedProperties().begin(), host::MappedProperties().end(), key),
                      host::MappedProperties().end())
                << key;
        }
        EXPECT_EQ(titles, std::vector<std::string>{kTitle});
        EXPECT_EQ(artists, c.artists);
        EXPECT_EQ(albumArtists.size(), c.albumArtist ? 1u : 0u);
        ASSERT_EQ(tags.pictures.size(), c.pictures);
        if (c.pictures) {
            EXPECT_EQ(std::string(tags.pictures[0].data.begin(), tags.pictures[0].data.end()), ReadBytes(fx.cover));
            EXPECT_EQ(tags.pictures[0].mime, "image/png");
            // Type 3 is the front cover, in ID3 and in FLAC picture blocks alike.
            EXPECT_EQ(tags.pictures[0].type, 3u);
        }
    }
    // This file was given the same title and artist as the WAV, so the empty result comes from the
    // format passed in, not from a lack of tags.
    Fd fd(flac, O_RDONLY);
    EXPECT_TRUE(host::ReadCommonTags(fd, SF_FORMAT_FLAC, flac).Empty()) << "FLAC is not read here";
}

// Fields of every kind and a picture of `picture`'s bytes (a real image where
// a decoder looks at it), or of that many bytes.
host::CommonTags SomeTags(const std::string& picture) {
    host::CommonTags tags;
    tags.fields = {{"TITLE", kTitle},     {"ARTIST", kArtists[0]}, {"ARTIST", kArtists[1]},
                   {"ALBUMARTIST", "AA"}, {"DATE", "2001"},        {"TRACKNUMBER", "3"}};
    // The type is left at its default, which the Ogg and MP3 test expects to read back as 3.
    host::Picture cover;
    cover.mime = "image/png";
    cover.description = "Cover (front)";
    cover.data.assign(picture.begin(), picture.end());
    tags.pictures.push_back(cover);
    return tags;
}
host::CommonTags SomeTags(size_t pictureSize) {
    std::string bytes(pictureSize, '\0');
    // Varied bytes that are the same on every run: i = 1 gives 7919 >> 3 = 989, stored as its low
    // byte 0xDD. They are no real image, so use this overload where nothing decodes the picture.
    for (size_t i = 0; i < pictureSize; ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
    return SomeTags(bytes);
}

// Each output starts without a tag of the input's. The common fields are written into it and read
// back under the container's own names: ALBUMARTIST, for one, as TPE2 in an MP3.
TEST(TagLibrary, WritesCommonTagsIntoOggAndMp3Outputs) {
    if (!ToolsPresent()) GTEST_SKIP() << "ffmpeg, sox or python3-mutagen missing";
    Fixtures fx;
    TempDir& dir = fx.dir;
    const host::CommonTags tags = SomeTags(ReadBytes(fx.cover));
    const std::string pictureHex = Hex(std::string(tags.pictures[0].data.begin(), tags.pictures[0].data.end()));
    for (const char* name : {"out.ogg", "out.opus", "out.mp3"}) {
        SCOPED_TRACE(name);
        const std::string output = dir.File(name);
        const sf_count_t frames = WriteOutput(output);
        const double length = Dump(output)["length"];
        {
            // The inner scope closes the descriptor before the other tools open the file.
            Fd out(output, O_RDWR);
            host::WriteCommonTags(out, Format(Ext(output)), tags, output);
            EXPECT_TRUE(out.Open());
        }
        const json after = Dump(output);
        EXPECT_EQ(static_cast<sf_count_t>(ReadSound(output).Frames()), frames);
        EXPECT_DOUBLE_EQ(after["length"].get<double>(), length);
        EXPECT_EQ(FfprobeTag(output, "title"), kTitle);
        const bool id3 = Ext(output) == "mp3";
        EXPECT_EQ(Values(after, id3 ? "TPE1" : "ARTIST"), kArtists);
        EXPECT_EQ(Values(after, id3 ? "TPE2" : "ALBUMARTIST"), std::vector<std::string>{"AA"});
        EXPECT_EQ(Values(after, id3 ? "TRCK" : "TRACKNUMBER"), std::vector<std::string>{"3"});
        if (id3) {
            // A new tag is written as ID3v2.4, whose text frames can hold several values, so both
            // artists come back apart.
            EXPECT_EQ(after["version"], 4);
        }
        ASSERT_EQ(after["pictures"].size(), 1u);
        EXPECT_EQ(after["pictures"][0]["data"], pictureHex);
        EXPECT_EQ(after["pictures"][0]["desc"], "Cover (front)");
        EXPECT_EQ(after["pictures"][0]["type"], 3);
    }
}

// A chunk appended to a RIFF file, its size fields mended.
void AppendChunk(const std::string& file, const std::string& id, const std::vector<unsigned char>& payload) {
    std::string bytes = ReadBytes(file);
    // RIFF numbers are little-endian: 26 becomes the bytes 1a 00 00 00.
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // The id must be four characters long. The chunk's size counts the payload alone, without this
    // header or the padding below.
    bytes += id + le32(static_cast<uint32_t>(payload.size())) + std::string(payload.begin(), payload.end());
    // Chunks start at even offsets. A payload of 5 bytes gets one more, so the file grows by 4 + 4
    // + 5 + 1 = 14 while the chunk's size stays 5.
    if (payload.size() % 2) bytes += '\0';
    // Bytes 4 to 7 hold the length of all that follows them, padding included: the file size less
    // 8. It must be set last, once the file has its final length.
    bytes.replace(4, 4, le32(static_cast<uint32_t>(bytes.size() - 8)));
    WriteBytes(file, bytes);
}

TEST(TagLibrary, ChunkBytesAreReadByOtherTools) {
    if (!ToolsPresent()) GTEST_SKIP() << "ffmpeg, sox or python3-mutagen missing";
    Fixtures fx;
    TempDir& dir = fx.dir;
    const host::CommonTags tags = SomeTags(ReadBytes(fx.cover));

    // An INFO list has one artist and no place for an album artist or a picture. What it leaves
    // out is named in notHeld, for the caller to report.
    const host::RiffInfo info = host::RiffInfoList(tags);
    EXPECT_EQ(info.notHeld,
              (std::vector<std::string>{"ARTIST (values after the first)", "ALBUMARTIST", "pictures (1)"}));
    ASSERT_GE(info.payload.size(), 4u);
    // The payload begins with the list's type; the "LIST" id and the size are left to whoever
    // writes the chunk.
    EXPECT_EQ(std::string(info.payload.begin(), info.payload.begin() + 4), "INFO");
    const std::string wav = dir.File("info.wav");
    WriteTone(wav, 2, {0.5}, 4410);
    AppendChunk(wav, "LIST", info.payload);
    EXPECT_EQ(FfprobeTag(wav, "title"), kTitle);
    EXPECT_EQ(FfprobeTag(wav, "artist"), kArtists[0]);
    // The new chunk lies after the sound, and the frame count must not change by it.
    EXPECT_EQ(ReadSound(wav).Frames(), 4410u);

    const std::string id3 = dir.File("id3.wav");
    WriteTone(id3, 2, {0.5}, 4410);
    // The id's trailing space makes up its four characters.
    AppendChunk(id3, "id3 ", host::Id3v2Bytes(tags));
    const json dump = Dump(id3);
    EXPECT_EQ(dump["version"], 4);
    EXPECT_EQ(Values(dump, "TIT2"), std::vector<std::string>{kTitle});
    EXPECT_EQ(Values(dump, "TPE1"), kArtists);
    ASSERT_EQ(dump["pictures"].size(), 1u);
    EXPECT_EQ(dump["pictures"][0]["data"],
              Hex(std::string(tags.pictures[0].data.begin(), tags.pictures[0].data.end())));
    EXPECT_EQ(FfprobeTag(id3, "title"), kTitle);
    EXPECT_EQ(ReadSound(id3).Frames(), 4410u);

    // With no tags there is no payload at all, not a bare "INFO".
    EXPECT_TRUE(host::RiffInfoList({}).payload.empty());
}

TEST(TagLibrary, RawId3TagsLoseOnlyTheirOldLevelFrames) {
    if (!ToolsPresent()) GTEST_SKIP() << "ffmpeg, sox or python3-mutagen missing";
    Fixtures fx;
    // The ID3v2 tag at the head of an MP3, as a chunk would hold it.
    auto head = [](const std::string& file) {
        const std::string bytes = ReadBytes(file);
        // The size is four bytes of 7 bits each, the highest first, and leaves out the 10-byte
        // header: 00 00 02 01 is 2 * 128 + 1 = 257, so the tag takes 267 bytes. The file must
        // start with such a tag.
        const size_t size = 10 + ((size_t(bytes[6]) & 127) << 21 | (size_t(bytes[7]) & 127) << 14 |
                                  (size_t(bytes[8]) & 127) << 7 | (size_t(bytes[9]) & 127));
        return std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(size));
    };
    for (const char* kind : {"mp3v23", "mp3v24"}) {
        SCOPED_TRACE(kind);
        // Starts at a count that cannot occur, so the checks also show that the function set it.
        int dropped = -1;
        const auto stripped = host::Id3WithoutLevelFrames(head(fx.Input(kind)), dropped);
        ASSERT_TRUE(stripped.has_value());
        EXPECT_EQ(dropped, std::string(kind) == "mp3v23" ? 4 : 3);
        // The stripped tag is written to a file by itself, with no sound after it, and must still
        // be readable as a complete tag.
        const std::string file = fx.dir.File(std::string(kind) + ".id3");
        WriteBytes(file, std::string(stripped->begin(), stripped->end()));
        const json dump = Dump(file);
        EXPECT_EQ(dump["version"], std::string(kind) == "mp3v23" ? 3 : 4);
        EXPECT_EQ(Values(dump, "TIT2"), std::vector<std::string>{kTitle});
        EXPECT_EQ(Values(dump, "TXXX:MusicBrainz Album Id"), std::vector<std::string>{"mb-1"});
        EXPECT_EQ(Values(dump, "COMM::eng"), std::vector<std::string>{"a comment"});
        EXPECT_EQ(dump["pictures"].size(), std::string(kind) == "mp3v23" ? 1u : 0u);
        const std::string all = dump.dump();
        for (const char* gone : {"REPLAYGAIN", "RVA2", "RVAD", "iTunNORM"})
            EXPECT_EQ(all.find(gone), std::string::npos) << gone << " in " << all;
    }
    // Nothing of the old level, or no ID3v2 tag at all: the chunk stays as it is.
    const std::string plain = fx.dir.File("plain.mp3");
    Shell("ffmpeg -v error -i " + fx.tone + " -metadata title=x " + plain);
    // In turn: a tag with nothing to drop, one cut off before its 10-byte header ends, bytes with
    // no "ID3" mark, and nothing at all. Each must give no new tag and a count of 0.
    for (const std::vector<unsigned char>& tag : {head(plain), std::vector<unsigned char>{'I', 'D', '3'},
                                                  std::vector<unsigned char>(64, 0xff), std::vector<unsigned char>{}}) {
        int dropped = -1;
        EXPECT_FALSE(host::Id3WithoutLevelFrames(tag, dropped).has_value());
        EXPECT_EQ(dropped, 0);
    }
}

// A small file system of its own, filled to the last block by the output.
class SmallDisk {
public:
    // Mounting needs privileges. On failure the directory stays an ordinary one without a size
    // limit, so a test must check Mounted() first.
    SmallDisk() { mounted = ::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=96k") == 0; }
    ~SmallDisk() {
        // MNT_DETACH lets the unmount succeed even if a file there is still open. This body runs
        // before `dir` is destroyed, so the directory is no longer a mount point by then.
        if (mounted) ::umount2(dir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted; }
    std::string File(const std::string& name) const { return dir.File(name); }

private:
    TempDir dir;
    bool mounted = false;
};

TEST(TagLibrary, AFullDiskWhileSavingIsAFailureWithTheSystemsReason) {
    if (!ToolsPresent()) GTEST_SKIP() << "ffmpeg, sox or python3-mutagen missing";
    SmallDisk disk;
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    Fixtures fx;
    // 200 KiB of picture against a disk of 96 KiB: the untagged output fits, and saving the tags
    // is what fails.
    const host::CommonTags big = SomeTags(200 * 1024);  // more than the disk holds
    for (const char* name : {"out.ogg", "out.opus", "out.mp3"}) {
        SCOPED_TRACE(name);
        const std::string output = disk.File(name);
        WriteOutput(output);
        Fd out(output, O_RDWR);
        try {
            host::WriteCommonTags(out, Format(Ext(output)), big, output);
            ADD_FAILURE() << "a full disk reported as success";
        } catch (const host::HostError& e) {
            // The message is compared whole: the output's path first, then what failed, the reason
            // and the remedy.
            EXPECT_EQ(std::string(e.what()),
                      output + ": the tags cannot be written (the disk is full: free some space and run again).");
        }
        EXPECT_TRUE(out.Open());
        // Makes room for the next output. The name goes here, the blocks when `out` is closed at
        // the end of this turn of the loop.
        std::filesystem::remove(output);
    }
    // Carrying a picture-laden input's tags: the same.
    const std::string input = fx.Input("ogg");
    host::CommonTags padded = SomeTags(200 * 1024);
    {
        // The input lies in the fixtures' own directory, not on the small disk, so the large
        // picture can be written there. The scope closes it before it is opened again for reading.
        Fd in(input, O_RDWR);
        host::WriteCommonTags(in, Format("ogg"), padded, input);
    }
    const std::string output = disk.File("carried.ogg");
    WriteOutput(output);
    Fd in(input, O_RDONLY), out(output, O_RDWR);
    // Only the output is on the small disk.
    EXPECT_THROW(host::CarryTags(in, out, Format("ogg"), input, output), host::HostError);
}

}  // namespace
