// The ID3v2 layouts TagLib is given around its faults, at their edges: tags
// that run past the file, appended ones behind APE and ID3v1 tags, and
// compressed frames whose stated size is not what they inflate to (the
// layouts themselves, through the host, are id3_layouts/id3_layouts.py's).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "sound/metadata/id3_layouts.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Synchsafe(uint32_t n) {
    return {static_cast<unsigned char>(n >> 21 & 0x7F), static_cast<unsigned char>(n >> 14 & 0x7F),
            static_cast<unsigned char>(n >> 7 & 0x7F), static_cast<unsigned char>(n & 0x7F)};
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A v2.4 frame: its ID, flags (second byte) and content.
Bytes Frame(const std::string& id, unsigned char flags, const Bytes& content) {
    return Text(id) + Synchsafe(static_cast<uint32_t>(content.size())) + Bytes{0, flags} + content;
}

Bytes Tag(const Bytes& frames, unsigned char flags = 0) {
    Bytes tag = Text("ID3") + Bytes{4, 0, flags} + Synchsafe(static_cast<uint32_t>(frames.size())) + frames;
    if (flags & 0x10) tag = tag + Text("3DI") + Bytes(tag.begin() + 3, tag.begin() + 10);
    return tag;
}

Bytes Compressed(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

host::Id3Tags Find(const Bytes& file) {
    return host::FindId3Tags(file.size(), [&](uint64_t at, unsigned char* out, size_t count) {
        if (at > file.size() || count > file.size() - at) return false;
        std::memcpy(out, file.data() + at, count);
        return true;
    });
}

TEST(Id3Layouts, TagsAreFoundWhereTheyAreAndNamedWhereTheyCannotBeRead) {
    const Bytes title = Frame("TIT2", 0, Bytes{0} + Text("Title"));
    const Bytes sound(400, 0x55);
    const Bytes v1 = Text("TAG") + Bytes(125, 0);
    const Bytes whole = Tag(title), cut(whole.begin(), whole.end() - 5);
    const Bytes ape = Text("APETAGEX") + Bytes{0xD0, 0x07, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} + Bytes(8, 0);
    const struct {
        const char* name;
        Bytes file;
        std::vector<uint64_t> offsets;
        const char* unread;  // part of the one phrase expected, or null
    } cases[] = {
        {"two in front", Tag(title) + Tag(title, 0x10) + sound, {0, 26}, nullptr},
        {"appended, then ID3v1", sound + Tag(title, 0x10) + v1, {400}, nullptr},
        {"appended, then APE and ID3v1", sound + Tag(title, 0x10) + ape + v1, {400}, nullptr},
        {"in front and appended", Tag(title) + sound + Tag(title, 0x10), {0, 426}, nullptr},
        // Its size states more than the file holds: named, not read in part.
        {"in front, past the end", cut, {}, "the ID3v2 tag at byte 0 (26 bytes): it runs past the end of the file"},
        // A footer whose size reaches back before the sound: no tag.
        {"a footer of no tag", sound + Text("3DI") + Bytes{4, 0, 0x10} + Synchsafe(1000), {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const host::Id3Tags tags = Find(c.file);
        std::vector<uint64_t> offsets;
        for (const host::Id3Found& tag : tags.found) {
            offsets.push_back(tag.offset);
            EXPECT_EQ(host::Id3TagLength(tag.bytes.data()), tag.bytes.size());
        }
        EXPECT_EQ(offsets, c.offsets);
        if (c.unread) {
            ASSERT_EQ(tags.unread.size(), 1u);
            EXPECT_EQ(tags.unread[0], c.unread);
        } else {
            EXPECT_TRUE(tags.unread.empty()) << tags.unread[0];
        }
    }
}

// Compression undone here, to no more than the frame states: a frame that
// states more (a zlib stream of 16 zeros claiming 200 MB), less, or more
// than zlib can give per byte, is left out and named, and nothing that size
// is held.
TEST(Id3Layouts, CompressedFramesInflateToWhatTheyStateOrAreNamed) {
    const Bytes text = Bytes{0} + Text("Title, compressed");
    const Bytes zeros = Compressed(Bytes(16, 0));
    const struct {
        const char* name;
        Bytes frame;
        bool kept;
    } cases[] = {
        {"as stated", Frame("TIT2", 0x09, Synchsafe(static_cast<uint32_t>(text.size())) + Compressed(text)), true},
        {"states one byte more",
         Frame("TIT2", 0x09, Synchsafe(static_cast<uint32_t>(text.size() + 1)) + Compressed(text)), false},
        {"states one byte less",
         Frame("TIT2", 0x09, Synchsafe(static_cast<uint32_t>(text.size() - 1)) + Compressed(text)), false},
        {"states 200 MB", Frame("APIC", 0x09, Synchsafe(200u << 20) + zeros), false},
        {"not zlib", Frame("TIT2", 0x09, Synchsafe(5) + Text("plain")), false},
        {"encrypted", Frame("TIT2", 0x05, Bytes{0x80} + Synchsafe(5) + Text("xxxxx")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const host::Id3ForTagLib read = host::Id3AsTagLibReadsIt(Tag(c.frame));
        if (c.kept) {
            EXPECT_EQ(read.bytes, Tag(Frame("TIT2", 0, text)));
            EXPECT_TRUE(read.leftOut.empty());
        } else {
            EXPECT_EQ(read.bytes, Tag({}));
            ASSERT_EQ(read.leftOut.size(), 1u);
            EXPECT_EQ(read.leftOut[0].substr(0, 5), std::string(c.name) == "states 200 MB" ? "APIC " : "TIT2 ");
        }
    }
}

}  // namespace
