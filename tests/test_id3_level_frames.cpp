// The reader that tells whether an ID3v2 tag holds tags of the old level,
// for the build without a tag library: tags built byte by byte, a case each.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sound/metadata/id3_level_frames.h"

namespace {

using host::Id3Level;
using Bytes = std::vector<unsigned char>;

// Appends one byte at a time (GCC 12 misjudges the bounds of inserting small vectors).
void Append(Bytes& to, const Bytes& from) {
    for (unsigned char c : from) to.push_back(c);
}
void Append(Bytes& to, const std::string& from) {
    for (char c : from) to.push_back(static_cast<unsigned char>(c));
}

// Packs the low 28 bits of `size` into four bytes of seven bits each, highest first, so no byte
// has its top bit set: 300 becomes 0, 0, 2, 44, since 2 * 128 + 44 = 300.
Bytes Synchsafe(size_t size) {
    return {static_cast<unsigned char>(size >> 21 & 0x7F), static_cast<unsigned char>(size >> 14 & 0x7F),
            static_cast<unsigned char>(size >> 7 & 0x7F), static_cast<unsigned char>(size & 0x7F)};
}

// A frame of ID3v2.`version`: its id, flags and payload.
Bytes Frame(int version, const std::string& id, const Bytes& payload, unsigned char flags = 0) {
    Bytes f;
    Append(f, id);
    const size_t n = payload.size();
    // Version 4 states the size synchsafe, the others as a plain big-endian number. The two agree
    // up to 127 and part from 128 on: 200 is 0, 0, 1, 72 in the first form and 0, 0, 0, 200 in the
    // second. The ten bytes of the frame header are not counted.
    const Bytes size = version == 4 ? Synchsafe(n)
                                    : Bytes{static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    Append(f, size);
    f.push_back(0);
    f.push_back(flags);
    Append(f, payload);
    return f;
}

// The size in the header counts frames and padding but not the header's own ten bytes. `flags`
// only sets the byte: an extended header has to be passed as the first element of `frames`, and a
// footer added with WithFooter.
Bytes Tag(int version, const std::vector<Bytes>& frames, unsigned char flags = 0, size_t padding = 16) {
    Bytes body;
    for (const Bytes& f : frames) Append(body, f);
    body.resize(body.size() + padding, 0);
    Bytes tag = {'I', 'D', '3', static_cast<unsigned char>(version), 0, flags};
    const Bytes size = Synchsafe(body.size());
    Append(tag, size);
    Append(tag, body);
    return tag;
}

// Encoding byte 0, then the description, its terminator and the value, which runs to the end of
// the payload without a terminator.
Bytes Latin1(const std::string& description, const std::string& value) {
    Bytes p = {0};
    Append(p, description);
    p.push_back(0);
    Append(p, value);
    return p;
}

// Encoding byte 1 and a little-endian byte order mark, then each character as a low byte and a
// zero. This holds for ASCII descriptions only; the value after the two-byte terminator is left
// empty.
Bytes Utf16(const std::string& description) {
    Bytes p = {1, 0xFF, 0xFE};
    for (char c : description) {
        p.push_back(static_cast<unsigned char>(c));
        p.push_back(0);
    }
    p.push_back(0);
    p.push_back(0);
    return p;
}

// With an empty value the description's terminator ends the payload, so "A title" gives 1 + 7 + 1
// = 9 bytes.
Bytes Text(const std::string& text) { return Latin1(text, ""); }

// A language code stands between the encoding byte and the description, so the description starts
// at byte 4 instead of byte 1.
Bytes Comment(const std::string& description) {
    Bytes p = {0, 'e', 'n', 'g'};
    Append(p, description);
    p.push_back(0);
    p.push_back('x');
    return p;
}

// An ID3v2.2 tag of (three-letter ID, payload) frames.
Bytes Tag22(const std::vector<std::pair<std::string, Bytes>>& frames) {
    Bytes body;
    for (const auto& [id, payload] : frames) {
        // A v2.2 frame header is six bytes, the ID and a three-byte size, with no flags. The top
        // size byte is fixed at 0, which limits a payload here to 65535 bytes.
        Append(body, id);
        Append(body,
               Bytes{0, static_cast<unsigned char>(payload.size() >> 8), static_cast<unsigned char>(payload.size())});
        Append(body, payload);
    }
    Bytes tag = {'I', 'D', '3', 2, 0, 0};
    Append(tag, Synchsafe(body.size()));
    Append(tag, body);
    return tag;
}

// The footer repeats the header's version, flags and size (bytes 3 to 9) under the reversed
// identifier, and the stated size does not include it. The caller sets flag 0x10 and passes a
// padding of 0, as a tag with a footer has none.
Bytes WithFooter(Bytes tag) {
    Bytes footer = {'3', 'D', 'I'};
    footer.insert(footer.end(), tag.begin() + 3, tag.begin() + 10);
    Append(tag, footer);
    return tag;
}

TEST(Id3LevelFrames, TellsTagsOfTheOldLevelAndWhatItCannotRead) {
    // The leading size of 6 leaves out its own four bytes: two of flags and four of padding size
    // follow, ten in all.
    const Bytes extended3 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};  // an ID3v2.3 extended header, no CRC
    const Bytes replayGain = Latin1("REPLAYGAIN_TRACK_GAIN", "-6.2 dB");
    // Unless this byte is skipped, 7 would be taken for the text encoding and the description
    // would start one byte late.
    Bytes grouped = {7};  // a group identity byte first
    Append(grouped, replayGain);
    Bytes cut = Tag(3, {Frame(3, "TIT2", Text("A title"))}, 0, 0);
    // Byte 17 is the low byte of the first frame's size: ten bytes of tag header, then four of
    // frame ID. The payload is 9 bytes, and 127 is now stated in a body of 19.
    cut[17] = 0x7F;  // the frame's size now runs past the tag
    Bytes wrongSize = Tag(3, {Frame(3, "TIT2", Text("A title"))});
    // The payload starts at byte 20, so a size of 3 puts the next header at byte 23, on the
    // letters "titl".
    wrongSize[17] = 3;  // the next frame would start inside this one's text, which is no frame
    Bytes notSynchsafe = Tag(4, {Frame(4, "TIT2", Text("A title"))});
    // Turns 9 into 0x89, whose top bit a synchsafe byte may not have.
    notSynchsafe[17] |= 0x80;
    // The ID alone settles RVA2, so it counts as old level even when encrypted, while an encrypted
    // or compressed TXXX hides the description that would decide and is expected as Unreadable.
    // The rows with flag 0x80 need no altered bytes, because their bodies contain no 0xFF.
    const struct {
        const char* name;
        Bytes tag;
        Id3Level level;
    } cases[] = {
        {"no ID3 tag", Bytes(40, 'x'), Id3Level::NotId3},
        {"an empty tag", Tag(3, {}, 0, 0), Id3Level::NotId3},
        {"common frames", Tag(3, {Frame(3, "TIT2", Text("A title")), Frame(3, "TXXX", Latin1("ARTISTS", "Ann"))}),
         Id3Level::NoOldLevel},
        {"v2.4 frames", Tag(4, {Frame(4, "TPE1", Text("Someone")), Frame(4, "COMM", Comment("notes"))}),
         Id3Level::NoOldLevel},
        {"ReplayGain", Tag(3, {Frame(3, "TXXX", Latin1("replaygain_track_gain", "-6.2 dB"))}), Id3Level::OldLevel},
        {"ReplayGain in UTF-16", Tag(4, {Frame(4, "TXXX", Utf16("REPLAYGAIN_ALBUM_PEAK"))}), Id3Level::OldLevel},
        {"R128 gain", Tag(4, {Frame(4, "TXXX", Latin1("R128_TRACK_GAIN", "0"))}), Id3Level::OldLevel},
        {"iTunNORM", Tag(3, {Frame(3, "COMM", Comment("iTunNORM"))}), Id3Level::OldLevel},
        {"RVA2", Tag(4, {Frame(4, "TIT2", Text("x")), Frame(4, "RVA2", Bytes{'m', 0, 1, 0, 0})}), Id3Level::OldLevel},
        {"RVAD", Tag(3, {Frame(3, "RVAD", Bytes{3, 16, 0, 0, 0, 0})}), Id3Level::OldLevel},
        // Every layout of the standard is read.
        {"ID3v2.2", Tag22({{"TT2", Text("x")}, {"TXX", Latin1("ARTISTS", "Ann")}}), Id3Level::NoOldLevel},
        {"ID3v2.2 ReplayGain", Tag22({{"TT2", Text("x")}, {"TXX", replayGain}}), Id3Level::OldLevel},
        {"ID3v2.2 RVA", Tag22({{"RVA", Bytes{3, 16, 0, 0, 0, 0}}}), Id3Level::OldLevel},
        {"a size of two bytes more than the tag",
         Bytes{'I', 'D', '3', 2, 0, 0, 0, 0, 0, 20, 'T', 'T', '2', 0, 0, 2, 0, 'x'}, Id3Level::Unreadable},
        {"unsynchronised", Tag(3, {Frame(3, "TIT2", Text("x"))}, 0x80), Id3Level::NoOldLevel},
        {"unsynchronised ReplayGain", Tag(3, {Frame(3, "TXXX", replayGain)}, 0x80), Id3Level::OldLevel},
        {"a v2.3 extended header", Tag(3, {extended3, Frame(3, "TIT2", Text("x"))}, 0x40), Id3Level::NoOldLevel},
        {"ReplayGain after a v2.3 extended header", Tag(3, {extended3, Frame(3, "TXXX", replayGain)}, 0x40),
         Id3Level::OldLevel},
        {"an extended header's flag without one", Tag(4, {Frame(4, "TIT2", Text("x"))}, 0x40), Id3Level::Unreadable},
        {"a footer", WithFooter(Tag(4, {Frame(4, "TIT2", Text("x"))}, 0x10, 0)), Id3Level::NoOldLevel},
        {"a grouped ReplayGain", Tag(4, {Frame(4, "TXXX", grouped, 0x40)}), Id3Level::OldLevel},
        {"compressed TXXX", Tag(4, {Frame(4, "TXXX", Latin1("a", "b"), 0x08)}), Id3Level::Unreadable},
        {"encrypted TXXX", Tag(4, {Frame(4, "TXXX", Bytes{0x80, 1, 2, 3}, 0x04)}), Id3Level::Unreadable},
        {"encrypted RVA2", Tag(4, {Frame(4, "RVA2", Bytes{0x80, 1, 2, 3}, 0x04)}), Id3Level::OldLevel},
        {"a frame beyond the tag", cut, Id3Level::Unreadable},
        {"a frame size that misleads", wrongSize, Id3Level::Unreadable},
        {"a v2.4 size out of form", notSynchsafe, Id3Level::Unreadable},
        {"a name of the old level in a text", Tag(3, {Frame(3, "TIT2", Text("my ReplayGain notes"))}),
         Id3Level::Unreadable},
        {"the tag's size beyond its bytes", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0, 'T'}, Id3Level::Unreadable},
    };
    // EXPECT rather than ASSERT, so that a failing row is named and the remaining rows still run.
    for (const auto& c : cases) EXPECT_EQ(host::Id3LevelOf(c.tag), c.level) << c.name;
}

}  // namespace
