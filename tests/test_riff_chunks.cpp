// The chunks of WAV, RF64, W64 and AIFF inputs carried into outputs of their
// family: inputs made by ffmpeg and sox (chunks added by a python chunk tool
// that shares no code with the host), outputs written by libsndfile through
// the host's stream with the splice, read back by ffprobe, ffmpeg (the sound,
// sample by sample) and the python tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sound/streams/output_stream.h"
#include "sound/metadata/riff_chunks.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

// Three tests depend on this count through ExpectTheTone, which wants exactly 3001 frames of two
// 16-bit samples, 12004 bytes, back from ffmpeg.
constexpr int kFrames = 3001;

// Values run from -10000 to 9999. Neighbouring frames differ by 37 and the two channels by 1000,
// both modulo 20000, so a shifted start or swapped channels cannot pass for the right sound. Frame
// 541 of channel 0, for example, gives 20017 % 20000 - 10000 = -9983.
int16_t Tone(int frame, int channel) { return static_cast<int16_t>((frame * 37 + channel * 1000) % 20000 - 10000); }

// TARGETON_TEST_DATA must be set before the tests run, since a std::string may not be built from
// the null that getenv otherwise returns. The trailing space lets callers append the subcommand
// directly.
std::string Tool() { return "python3 " + std::string(std::getenv("TARGETON_TEST_DATA")) + "/chunk_tool.py "; }

// The fatal assertion leaves this helper and not the test that called it: the failure is recorded,
// and the caller goes on to its next statement.
void Shell(const std::string& command) {
    const Result r = RunCommand(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

// Built from the iterator range, so zero bytes inside a payload are kept and the result compares
// with Listed::payload by length and content.
std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// The file's chunks as the python tool lists them: id, offset, payload.
struct Listed {
    // Spelt as host::Chunk spells it, either four characters or "guid:" and hex digits, so the two
    // can be compared directly.
    std::string id;
    // Matters only in relation to the sound chunk's offset, to tell whether a chunk comes before
    // it.
    int64_t offset;
    std::string payload;
};
// Expects the tool to print a JSON array of [id, offset, payload in hex]. A failed run is only
// recorded, because a fatal assertion cannot be used in a function that returns a value; output
// that is not JSON then makes parse throw, which also fails the test.
std::vector<Listed> ListChunks(const std::string& file) {
    const Result r = RunCommand(Tool() + "list " + file);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<Listed> listed;
    for (const auto& entry : nlohmann::json::parse(r.output)) {
        const std::string hex = entry[2];
        std::string payload;
        // Two hex digits make one byte. Writing the bound as i + 1 < size keeps it right for an
        // empty payload, where size() - 1 would wrap round to a huge number.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) payload += static_cast<char>(std::stoi(hex.substr(i, 2), 0, 16));
        listed.push_back({entry[0], entry[1], payload});
    }
    return listed;
}

// An empty optional means the host does not take the file for one of the two families; damage
// inside a recognised file shows up in `dropped` instead.
std::optional<host::CarriedChunks> ReadChunks(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << file;
    // The result owns its payloads as vectors, so it stays usable after the descriptor is closed.
    auto carried = host::ReadCarriedChunks(fd);
    ::close(fd);
    return carried;
}

// Writes the tone as `format` into `file` through the host's stream, with
// `chunks` spliced; what the output could not hold.
std::vector<std::string> WriteWithChunks(const std::string& file, int format, const std::vector<host::Chunk>& chunks) {
    std::vector<std::string> notCarried;
    // O_TRUNC clears what an earlier write left under the same name, so no old bytes can follow
    // the new file's end.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    {
        // The inner scope ends the stream's life before the descriptor it works on is closed.
        host::OutputStream stream(fd);
        // The mask removes the sample form and leaves the container, so WAV with PCM_16 and WAV
        // with FLOAT get the same splice. SpliceFor also fills notCarried here, before any sound
        // is written.
        stream.Splice(host::SpliceFor(format & SF_FORMAT_TYPEMASK, chunks, notCarried));
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 2;
        info.format = format;
        SNDFILE* out = stream.Open(info);
        EXPECT_NE(out, nullptr) << sf_strerror(nullptr);
        if (out) {
            // As the host writes: doubles, which libsndfile scales for every sample form.
            std::vector<double> frames;
            // Samples stay below a third of full scale, so a writer that scales by 32767 instead
            // of 32768 still rounds back to the same integer: -10000 / 32768 * 32767 is about
            // -9999.7, which becomes -10000. No sample clips either.
            for (int i = 0; i < kFrames; ++i)
                for (int c = 0; c < 2; ++c) frames.push_back(Tone(i, c) / 32768.0);
            // The count is in frames, not samples: 3001 frames take 6002 doubles from the vector.
            EXPECT_EQ(sf_writef_double(out, frames.data(), kFrames), kFrames);
            // Closing is part of the write, as libsndfile brings the header up to date then. The
            // stream's failure text is therefore looked at afterwards, so that it covers these
            // last writes too.
            EXPECT_EQ(sf_close(out), 0);
        }
        EXPECT_EQ(stream.Failure(), "");
    }
    ::close(fd);
    return notCarried;
}

// The output's sound as ffmpeg decodes it is the tone, every frame.
void ExpectTheTone(const TempDir& dir, const std::string& file) {
    // One name serves all calls with the same directory; ffmpeg's -y lets it be overwritten.
    const std::string raw = dir.File("decoded.raw");
    Shell("ffmpeg -v error -y -i " + file + " -f s16le -ac 2 " + raw);
    const std::string decoded = ReadBytes(raw);
    // Fatal, because the loop below reads at offsets computed from kFrames and would run past the
    // end of a shorter result.
    ASSERT_EQ(decoded.size(), size_t{kFrames} * 4) << file;
    // Mismatches are counted and reported once, so a broken output gives one failure with a number
    // and not thousands of lines.
    int wrong = 0;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < 2; ++c) {
            int16_t sample;
            // Frame i starts at byte 4 * i and its second channel two bytes later, so frame 2,
            // channel 1 is at byte 10. The copy avoids a misaligned read; it takes the s16le bytes
            // in the machine's own order, so a little-endian machine is assumed.
            std::memcpy(&sample, decoded.data() + 4 * i + 2 * c, 2);
            wrong += sample != Tone(i, c);
        }
    EXPECT_EQ(wrong, 0) << file;
}

// The output holds `chunks`, in order and whole, before its sound data; and
// of the chunks a writer makes only those its own writer made.
void ExpectChunksBeforeTheSound(const std::string& file, const std::vector<host::Chunk>& chunks,
                                const std::string& soundId) {
    std::vector<Listed> carried;
    // Stays -1 if the output has no sound chunk, and then the offset comparison below fails for
    // every carried chunk.
    int64_t soundAt = -1;
    for (const Listed& chunk : ListChunks(file)) {
        if (chunk.id == soundId) soundAt = chunk.offset;
        // These ids are left out because libsndfile writes them itself. Anything else in the
        // output, filler included, counts as carried and upsets the size check below.
        if (chunk.id != "fmt " && chunk.id != "fact" && chunk.id != "PEAK" && chunk.id != "ds64" &&
            chunk.id != soundId && chunk.id != "COMM" && chunk.id != "FVER")
            carried.push_back(chunk);
    }
    // Must hold before the loop, which indexes both lists by the same i.
    ASSERT_EQ(carried.size(), chunks.size()) << file;
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(carried[i].id, chunks[i].id) << file;
        // Compared inside EXPECT_TRUE so that a mismatch prints the file and id, not a payload
        // that may be 100001 bytes long.
        EXPECT_TRUE(carried[i].payload == Bytes(chunks[i].payload)) << file << ": " << chunks[i].id;
        EXPECT_LT(carried[i].offset, soundAt) << file << ": " << chunks[i].id;
    }
    // The host's reader finds the same chunks again, and nothing amiss.
    const auto again = ReadChunks(file);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dropped, std::vector<std::string>{});
    ASSERT_EQ(again->chunks.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(again->chunks[i].payload, chunks[i].payload);
}

std::vector<std::string> Ids(const std::vector<host::Chunk>& chunks) {
    std::vector<std::string> ids;
    for (const auto& chunk : chunks) ids.push_back(chunk.id);
    return ids;
}

// Lowercase, to match the spelling of kStalePeak. The loop variable is unsigned because a negative
// char would be widened to int and print as ffffffXX, which does not fit the three-byte buffer.
std::string Hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

// A payload of 24 bytes in lowercase hex. The same text goes to the tool after "hex:" and is
// compared with what Hex() returns, so the tests can tell this PEAK from one the writer makes.
const std::string kStalePeak =
    "01000000"
    "00000000"
    "0000803f"
    "00000000"
    "0000403f"
    "00000000";

TEST(RiffChunks, WavChunksGoIntoEveryOutputOfTheFamilyBeforeItsSound) {
    TempDir dir;
    const std::string in = dir.File("in.wav");
    Shell(
        "ffmpeg -v error -y -f lavfi -i sine=duration=0.2:sample_rate=8000 -ac 2 -metadata title=Tone "
        "-metadata artist=Someone -write_bext 1 -metadata description=Described -metadata originator=ffmpeg " +
        in);
    // The chunks ffmpeg does not write: odd and large ones, a label list, a
    // stale PEAK and filler, one after the sound data at the end without its pad byte.
    Shell(Tool() + "insert " + in + " data iXML 'text:<BWFXML><PROJECT>x</PROJECT></BWFXML>!'");
    Shell(Tool() + "insert " + in + " data 'cue ' hex:01000000010000000000000064617461000000000000000000000000");
    Shell(Tool() + "insert " + in + " data LIST hex:6164746c6c61626c0800000001000000413100");
    Shell(Tool() + "insert " + in + " data abcd bytes:100001");
    Shell(Tool() + "insert " + in + " data empt text:");
    Shell(Tool() + "insert " + in + " data PEAK hex:" + kStalePeak);
    Shell(Tool() + "insert " + in + " data JUNK bytes:28");
    Shell(Tool() + "append-unpadded " + in + " zzzz text:odd");

    const auto read = ReadChunks(in);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->family, host::ChunkFamily::Riff);
    EXPECT_EQ(read->dropped, std::vector<std::string>{});
    const std::vector<std::string> expected{"bext", "LIST", "iXML", "cue ", "LIST", "abcd", "empt", "zzzz"};
    ASSERT_EQ(Ids(read->chunks), expected);
    // As they are in the input (ffmpeg's bext is of version 1: no loudness to mark).
    const std::vector<Listed> inputChunks = ListChunks(in);
    for (const auto& chunk : read->chunks) {
        bool found = false;
        for (const Listed& listed : inputChunks)
            found |= listed.id == chunk.id && listed.payload == Bytes(chunk.payload);
        EXPECT_TRUE(found) << chunk.id;
    }

    const struct {
        const char* name;
        int format;
        std::string soundId;
        bool infoTags;  // ffprobe shows the LIST/INFO tags of this container
    } outputs[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "data", true},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "data", true},
        {"pcm24x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "data", true},
        {"pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "data", true},
        {"float.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, "data", true},
        {"pcm16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "data", false},
        {"float.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, "data", false},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.name);
        const std::string out = dir.File(output.name);
        const auto notCarried = WriteWithChunks(out, output.format, read->chunks);
        // What the output's readers refuse is named instead: an empty chunk in
        // W64 (ffmpeg), one of odd size in RF64 (libsndfile skips no pad byte).
        const int major = output.format & SF_FORMAT_TYPEMASK;
        std::vector<host::Chunk> held;
        std::vector<std::string> named;
        for (const host::Chunk& chunk : read->chunks) {
            const bool refused = (major == SF_FORMAT_W64 && chunk.payload.empty()) ||
                                 (major == SF_FORMAT_RF64 && chunk.payload.size() % 2 != 0);
            (refused ? named.push_back(chunk.id) : held.push_back(chunk));
            // A W64 chunk over 51,200 bytes ends on an 8-byte boundary, its
            // pad bytes within its size: libsndfile finds the next chunk only there.
            if (!refused && major == SF_FORMAT_W64 && chunk.payload.size() > 51200)
                held.back().payload.resize((chunk.payload.size() + 7) / 8 * 8, 0);
        }
        ASSERT_EQ(notCarried.size(), named.size());
        for (size_t i = 0; i < named.size(); ++i)
            EXPECT_EQ(notCarried[i].rfind("the chunk '" + named[i] + "'", 0), 0u) << notCarried[i];
        ExpectChunksBeforeTheSound(out, held, output.soundId);
        ExpectTheTone(dir, out);
        // A PEAK in the output is the writer's, of the new sound.
        for (const Listed& chunk : ListChunks(out)) EXPECT_NE(Hex(chunk.payload), kStalePeak);
        if (output.infoTags) {
            const Result tags = RunCommand(
                "ffprobe -v error -show_entries format_tags=title,artist,comment "
                "-of default=nw=1 " +
                out);
            EXPECT_NE(tags.output.find("TAG:title=Tone"), std::string::npos) << tags.output;
            EXPECT_NE(tags.output.find("TAG:artist=Someone"), std::string::npos) << tags.output;
            EXPECT_NE(tags.output.find("TAG:comment=Described"), std::string::npos) << tags.output;  // bext
        }
    }
}

// Covers chunks that change container: RF64 to WAV, W64 to W64, and W64 to WAV, where an id that
// is a GUID has no four-character form to be written in.
TEST(RiffChunks, RF64AndW64InputsAndW64ChunksOfGuidForm) {
    TempDir dir;
    const std::string rf64 = dir.File("in.rf64.wav"), w64 = dir.File("in.w64");
    Shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.1:sample_rate=8000 -metadata title=Tone -rf64 always " +
          rf64);
    // Seven bytes, placed after the sound. RF64 outputs would refuse the odd size, but the output
    // below is WAV, so nothing may be named as not carried.
    Shell(Tool() + "insert " + rf64 + " end afte bytes:7");
    const auto fromRf64 = ReadChunks(rf64);
    ASSERT_TRUE(fromRf64.has_value());
    EXPECT_EQ(fromRf64->dropped, std::vector<std::string>{});
    ASSERT_EQ(Ids(fromRf64->chunks), (std::vector<std::string>{"LIST", "afte"}));
    const std::string wav = dir.File("from-rf64.wav");
    EXPECT_EQ(WriteWithChunks(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, fromRf64->chunks), std::vector<std::string>{});
    ExpectChunksBeforeTheSound(wav, fromRf64->chunks, "data");
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1 " + wav)
                  .output.find("TAG:title=Tone"),
              std::string::npos);

    Shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.1:sample_rate=8000 " + w64);
    // The tool's argument and host::Chunk::id share this spelling, so the one string inserts the
    // chunk, checks the id that was read, and is searched for in the message.
    const std::string marker =
        "guid:5662f7ab2d39d211"
        "86c700c04f8edb8a";  // Sony's marker list
    // Of the three chunks added here, the marker list (45 bytes) and iXML (3 bytes) have odd
    // sizes, which W64 outputs must hold; junk is filler and must not appear among the chunks
    // read.
    Shell(Tool() + "insert " + w64 + " data " + marker + " bytes:45");
    Shell(Tool() + "insert " + w64 + " data iXML text:odd");
    Shell(Tool() + "insert " + w64 + " data junk bytes:16");
    const auto fromW64 = ReadChunks(w64);
    ASSERT_TRUE(fromW64.has_value());
    EXPECT_EQ(fromW64->dropped, std::vector<std::string>{});
    ASSERT_EQ(Ids(fromW64->chunks), (std::vector<std::string>{marker, "iXML"}));

    const std::string sameW64 = dir.File("out.w64");
    EXPECT_EQ(WriteWithChunks(sameW64, SF_FORMAT_W64 | SF_FORMAT_PCM_16, fromW64->chunks), std::vector<std::string>{});
    ExpectChunksBeforeTheSound(sameW64, fromW64->chunks, "data");
    ExpectTheTone(dir, sameW64);
    // WAV holds the FOURCC chunk; the GUID one is named.
    const std::string toWav = dir.File("from-w64.wav");
    const auto notCarried = WriteWithChunks(toWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, fromW64->chunks);
    ASSERT_EQ(notCarried.size(), 1u);
    EXPECT_NE(notCarried[0].find(marker), std::string::npos) << notCarried[0];
    EXPECT_NE(notCarried[0].find("only W64 holds"), std::string::npos) << notCarried[0];
    // Index 1 is iXML, the one chunk left once the GUID chunk is refused.
    ExpectChunksBeforeTheSound(toWav, {fromW64->chunks[1]}, "data");
    ExpectTheTone(dir, toWav);
}

TEST(RiffChunks, AiffChunksGoIntoAiffAndAifc) {
    TempDir dir;
    const std::string in = dir.File("in.aiff");
    Shell("sox -n -r 8000 -c 2 -b 16 --comment 'A comment by sox' " + in + " synth 0.1 sine 440");
    Shell(Tool() + "insert " + in + " SSND NAME text:Odd");
    Shell(Tool() + "insert " + in + " SSND AUTH text:Someone");
    // Quoted because the shell would treat the bare parentheses as syntax and drop the trailing
    // space.
    Shell(Tool() + "insert " + in + " SSND '(c) ' text:2024");
    Shell(Tool() + "insert " + in + " SSND ANNO 'text:An annotation'");
    Shell(Tool() + "insert " + in + " SSND MARK hex:0000");
    Shell(Tool() + "insert " + in + " SSND APPL bytes:33");
    Shell(Tool() + "insert " + in + " SSND PEAK hex:" + kStalePeak);
    // Even: sox skips an unknown chunk without its pad byte.
    Shell(Tool() + "insert " + in + " end WXYZ bytes:6");
    const auto read = ReadChunks(in);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->family, host::ChunkFamily::Aiff);
    EXPECT_EQ(read->dropped, std::vector<std::string>{});
    // COMT is sox's own, made from --comment; the inserted chunks follow in order, and WXYZ is
    // last because it lies after SSND. The inserted PEAK is absent.
    ASSERT_EQ(Ids(read->chunks),
              (std::vector<std::string>{"COMT", "NAME", "AUTH", "(c) ", "ANNO", "MARK", "APPL", "WXYZ"}));
    // The two sample forms exercise both AIFF and AIFC. The format number in the file name keeps
    // the two outputs apart.
    for (const int format : {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_FLOAT}) {
        const std::string out = dir.File("out" + std::to_string(format) + ".aiff");
        EXPECT_EQ(WriteWithChunks(out, format, read->chunks), std::vector<std::string>{});
        ExpectChunksBeforeTheSound(out, read->chunks, "SSND");
        ExpectTheTone(dir, out);
        for (const Listed& chunk : ListChunks(out)) EXPECT_NE(Hex(chunk.payload), kStalePeak);
        // sox reads the comment back.
        EXPECT_NE(RunCommand("sox --i -a " + out).output.find("A comment by sox"), std::string::npos);
    }
    // RIFF's outputs do not take AIFF's chunks: the caller matches the family.
    EXPECT_EQ(host::ChunkFamilyOf(SF_FORMAT_AIFF), host::ChunkFamily::Aiff);
    // The sample form's bits are set here on purpose: the family must depend on the container
    // alone.
    EXPECT_EQ(host::ChunkFamilyOf(SF_FORMAT_RF64 | SF_FORMAT_FLOAT), host::ChunkFamily::Riff);
    EXPECT_EQ(host::ChunkFamilyOf(SF_FORMAT_FLAC), std::nullopt);
    std::vector<std::string> notCarried;
    // For a container outside both families there is nothing to splice, so `locate` is null and
    // all eight chunks are named as not carried.
    EXPECT_EQ(host::SpliceFor(SF_FORMAT_FLAC, read->chunks, notCarried).locate, nullptr);
    EXPECT_EQ(notCarried.size(), read->chunks.size());
}

// A bext chunk of `version` with the loudness fields at -23 LUFS and so on.
std::string BextPayload(int version) {
    // 602 bytes is the fixed part of a bext chunk; the text added at the end is the coding
    // history, which brings the payload to 630 bytes.
    std::string bext(602, '\0');
    // Replaces nine bytes with nine characters. Text of another length would shift every offset
    // used below.
    bext.replace(0, 9, "Described");
    // The version is a 16-bit little-endian number; its high byte at 347 stays zero, so this works
    // for versions up to 255.
    bext[346] = static_cast<char>(version);
    // Five 16-bit little-endian fields fill bytes 412 to 421. They run 0xF700, 0xF800 and so on to
    // 0xFB00, all different, so a field that was missed or moved shows in the comparison.
    for (int i = 0; i < 5; ++i) {
        bext[412 + 2 * i] = static_cast<char>(0x00);
        bext[413 + 2 * i] = static_cast<char>(0xF7 + i);  // -2304 (0xF700), ...
    }
    return bext + "A=PCM,F=8000,W=16,M=stereo\r\n";
}

TEST(RiffChunks, BextLoudnessOfTheOldLevelIsMarkedNotValid) {
    TempDir dir;
    // The loudness fields exist from version 2 on. Version 1 checks that the same bytes are left
    // alone there, and 3 that later versions are treated like 2.
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::string in = dir.File("bext" + std::to_string(version) + ".wav");
        Shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.05:sample_rate=8000 " + in);
        Shell(Tool() + "insert " + in + " data bext hex:" + Hex(BextPayload(version)));
        const auto read = ReadChunks(in);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(Ids(read->chunks), (std::vector<std::string>{"LIST", "bext"}));
        std::string expected = BextPayload(version);
        // FF 7F is 0x7FFF in little-endian order, the value that marks a loudness field as not
        // valid. The rest of the payload, coding history included, must come through unchanged.
        if (version >= 2)
            for (int i = 0; i < 5; ++i) expected.replace(412 + 2 * i, 2, "\xFF\x7F");
        EXPECT_EQ(Bytes(read->chunks[1].payload), expected);
        const std::string out = dir.File("out" + std::to_string(version) + ".wav");
        WriteWithChunks(out, SF_FORMAT_WAV | SF_FORMAT_PCM_16, read->chunks);
        // Reading the output marks its bext again, so this also shows that marking a second time
        // changes nothing.
        ExpectChunksBeforeTheSound(out, read->chunks, "data");
    }
    // Too short for the loudness fields: as it is.
    host::Chunk shortBext{"bext", std::vector<unsigned char>(400, 2)};
    // Every byte is 2, so the version at byte 346 reads as 0x0202, well above 2. It is therefore
    // the length, 400 bytes against fields that start at 412, that must keep the chunk unchanged.
    host::MarkBextLoudnessNotValid(shortBext);
    EXPECT_EQ(shortBext.payload, std::vector<unsigned char>(400, 2));
}

TEST(RiffChunks, DamagedOrOtherInputsGiveAClearAnswer) {
    TempDir dir;
    const std::string base = dir.File("base.wav");
    Shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.05:sample_rate=8000 -metadata title=T " + base);
    struct Case {
        const char* name;
        std::string edit;  // shell commands on $F
        std::vector<std::string> ids;
        const char* dropped;  // a phrase of the one entry of `dropped`, or null for none
    };
    // The sizes in the phrases follow from the edits. Cutting 10 bytes leaves 990 of the 1000 in
    // `long`, so that chunk is dropped while `good` before it survives. "tail bytes" is 10 bytes
    // long. With an odd last chunk the RIFF size would be the file length minus 8; minus 9 leaves
    // out just the pad byte, which must not count as damage. The fifth case has a correct size
    // field, 8 bytes for 8, so only its unprintable id gives it away.
    const Case cases[] = {
        {"a chunk after the sound runs past the end of the file",
         Tool() + "insert $F end good text:ok && " + Tool() + "insert $F end long bytes:1000 && truncate -s -10 $F",
         {"LIST", "good"},
         "runs past the end of the file"},
        {"bytes after the RIFF chunk's end",
         "printf 'tail bytes' >> $F",
         {"LIST"},
         "10 bytes after the end of the RIFF chunk"},
        {"the RIFF size leaves out the pad byte of an odd last chunk",
         Tool() + "insert $F end oddc text:odd && python3 -c \"import struct,sys;f=open(sys.argv[1],'r+b');"
                  "d=f.read();f.seek(4);f.write(struct.pack('<I',len(d)-9))\" $F",
         {"LIST", "oddc"},
         nullptr},
        {"zeroes a writer padded the file with, counted in the RIFF size",
         "head -c 64 /dev/zero >> $F && " + Tool() + "resize $F",
         {"LIST"},
         nullptr},
        {"bytes with no chunk id where a chunk should start",
         "printf '\\001\\002\\003\\004\\010\\000\\000\\000abcdefgh' >> $F && " + Tool() + "resize $F",
         {"LIST"},
         "not chunks (no chunk id"},
        {"bytes too few for a chunk header at the end",
         "printf 'abc' >> $F && " + Tool() + "resize $F",
         {"LIST"},
         "3 bytes at byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("damaged.wav");
        // Copying the base first undoes the previous case's damage, as all cases share one file
        // name. F is set in the same command line, so the shell fills in $F when it reaches the
        // edit.
        Shell("cp " + base + " " + file + " && F=" + file + " && " + c.edit);
        const auto read = ReadChunks(file);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(Ids(read->chunks), c.ids);
        if (c.dropped == nullptr) {
            EXPECT_EQ(read->dropped, std::vector<std::string>{});
        } else {
            // Fatal, since the next line reads the first entry.
            ASSERT_EQ(read->dropped.size(), 1u);
            EXPECT_NE(read->dropped[0].find(c.dropped), std::string::npos) << read->dropped[0];
        }
    }

    // A header written to a pipe: sizes unknown, the sound to the end.
    const std::string piped = dir.File("piped.wav");
    Shell("ffmpeg -v error -f lavfi -i sine=duration=0.05:sample_rate=8000 -metadata title=T -f wav - > " + piped);
    const auto fromPipe = ReadChunks(piped);
    ASSERT_TRUE(fromPipe.has_value());
    // The unknown sizes must not be reported as damage: the LIST ahead of the sound is still found
    // and `dropped` stays empty.
    EXPECT_EQ(Ids(fromPipe->chunks), std::vector<std::string>{"LIST"});
    EXPECT_EQ(fromPipe->dropped, std::vector<std::string>{});

    // Not of either family; the descriptor's offset is the caller's.
    const std::string flac = dir.File("in.flac"), text = dir.File("in.txt");
    Shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.05:sample_rate=8000 " + flac);
    // Begins like a RIFF file but ends after four bytes, so the reader has to answer with nothing
    // instead of taking the first word as enough.
    WriteBytes(text, "RIFF");
    EXPECT_FALSE(ReadChunks(flac).has_value());
    EXPECT_FALSE(ReadChunks(text).has_value());
    const int fd = ::open(base.c_str(), O_RDONLY);
    // An offset of 5 lies inside the header. Reading must still recognise the file, so it cannot
    // start from the current offset, and must leave the offset at 5 afterwards.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    EXPECT_TRUE(host::ReadCarriedChunks(fd).has_value());
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
    ::close(fd);
}

}  // namespace
