#include "sound/metadata/id3_level_frames.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "sound/metadata/metadata.h"

namespace host {
namespace {

// A 28-bit size in four bytes of seven bits each; -1 where a byte has its
// top bit set.
int64_t Synchsafe(const unsigned char* p) {
    int64_t size = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) return -1;
        size = size << 7 | p[i];
    }
    return size;
}

// A TXXX or COMM frame's description, its characters outside ASCII as '?'
// (no name of the old level has any).
std::string Description(const unsigned char* frame, size_t size, bool comment) {
    if (size < 1) return "";
    const unsigned encoding = frame[0];
    size_t at = comment ? 4 : 1;  // COMM: the language's three bytes first
    std::string text;
    if (encoding == 0 || encoding == 3) {
        for (; at < size && frame[at] != 0; ++at) text += frame[at] < 0x80 ? static_cast<char>(frame[at]) : '?';
        return text;
    }
    bool bigEndian = encoding == 2;
    if (encoding == 1 && at + 2 <= size) {  // a byte order mark first
        bigEndian = frame[at] == 0xFE && frame[at + 1] == 0xFF;
        at += 2;
    }
    for (; at + 2 <= size; at += 2) {
        const unsigned unit = bigEndian ? frame[at] << 8 | frame[at + 1] : frame[at + 1] << 8 | frame[at];
        if (unit == 0) break;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

bool FrameId(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

// Whether a name of the old level appears anywhere in the bytes, in one-byte
// or two-byte characters: a frame this walk misread (a writer's sizes out of
// the version's form) must not slip through as one without them.
bool NamesOldLevelAnywhere(const std::vector<unsigned char>& tag) {
    std::string squeezed;
    for (unsigned char c : tag)
        if (c != 0) squeezed += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const char* name : {"REPLAYGAIN", "R128_", "MP3GAIN", "ITUNNORM", "RVA2", "RVAD"})
        if (squeezed.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace

Id3Level Id3LevelOf(const std::vector<unsigned char>& tag) {
    if (tag.size() < 10 || std::memcmp(tag.data(), "ID3", 3) != 0) return Id3Level::NotId3;
    const unsigned version = tag[3];
    const unsigned flags = tag[5];
    const int64_t tagSize = Synchsafe(tag.data() + 6);
    if (tagSize == 0) return Id3Level::NotId3;  // holds nothing: carried as it is
    if ((version != 3 && version != 4) || (flags & 0xC0) != 0 || tagSize < 0 ||
        static_cast<uint64_t>(tagSize) > tag.size() - 10)
        return Id3Level::Unreadable;
    const size_t end = 10 + static_cast<size_t>(tagSize);
    for (size_t at = 10; at + 10 <= end;) {
        const unsigned char* header = tag.data() + at;
        if (header[0] == 0) {  // padding, to the end
            for (size_t i = at; i < end; ++i)
                if (tag[i] != 0) return Id3Level::Unreadable;
            break;
        }
        if (!FrameId(header)) return Id3Level::Unreadable;
        const int64_t size = version == 4 ? Synchsafe(header + 4)
                                          : int64_t{header[4]} << 24 | header[5] << 16 | header[6] << 8 | header[7];
        if (size < 0 || static_cast<uint64_t>(size) > end - at - 10) return Id3Level::Unreadable;
        const std::string id(reinterpret_cast<const char*>(header), 4);
        const unsigned frameFlags = header[9];
        // Compressed, encrypted or unsynchronised frames, or a data length before the frame.
        const bool packed = version == 4 ? (frameFlags & 0x0F) != 0 : (frameFlags & 0xC0) != 0;
        if (DescribesOldLevel(id)) return Id3Level::OldLevel;
        if (id == "TXXX" || id == "COMM") {
            if (packed) return Id3Level::Unreadable;
            if (DescribesOldLevel(Description(header + 10, static_cast<size_t>(size), id == "COMM")))
                return Id3Level::OldLevel;
        }
        at += 10 + static_cast<size_t>(size);
        if (at < end && end - at < 10 && tag[at] != 0) return Id3Level::Unreadable;  // a frame cut short
    }
    return NamesOldLevelAnywhere(tag) ? Id3Level::Unreadable : Id3Level::NoOldLevel;
}

}  // namespace host
