#include "sound/metadata/id3_level_frames.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "sound/metadata/id3_layouts.h"
#include "sound/metadata/metadata.h"

namespace host {
namespace {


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

// A frame ID: four upper-case letters or digits (three in ID3v2.2).
bool FrameId(const unsigned char* id, size_t length) {
    for (size_t i = 0; i < length; ++i)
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

Id3Level Id3LevelOf(const std::vector<unsigned char>& original) {
    if (original.size() < 10 || std::memcmp(original.data(), "ID3", 3) != 0) return Id3Level::NotId3;
    if (Synchsafe(original.data() + 6) == 0) return Id3Level::NotId3;  // holds nothing: carried as it is
    // The tag in its plain form (id3_layouts.h): its unsynchronisation
    // undone, no extended header, footer or group bytes. A frame left out
    // there (encrypted; compressed, which this reader does not inflate) still
    // shows its ID: a TXXX or COMM among them may be of the old level.
    const Id3ForTagLib plain = Id3AsTagLibReadsIt(original);
    bool unseen = false;
    for (const std::string& why : plain.leftOut) {
        const std::string id = why.substr(0, 4);
        if (DescribesOldLevel(id)) return Id3Level::OldLevel;
        unseen = unseen || id == "TXXX" || id == "COMM";
    }
    const std::vector<unsigned char>& tag = plain.bytes;
    const unsigned version = tag[3];
    const unsigned flags = tag[5];
    const int64_t tagSize = Synchsafe(tag.data() + 6);
    if (version < 2 || version > 4 || (flags & 0xC0) != 0 || tagSize < 0 ||
        static_cast<uint64_t>(tagSize) > tag.size() - 10)
        return Id3Level::Unreadable;
    const size_t end = 10 + static_cast<size_t>(tagSize);
    const size_t idLength = version == 2 ? 3 : 4, headerLength = version == 2 ? 6 : 10;
    for (size_t at = 10; at + headerLength <= end;) {
        const unsigned char* header = tag.data() + at;
        if (header[0] == 0) {  // padding, to the end
            for (size_t i = at; i < end; ++i)
                if (tag[i] != 0) return Id3Level::Unreadable;
            break;
        }
        if (!FrameId(header, idLength)) return Id3Level::Unreadable;
        const int64_t size = version == 4   ? Synchsafe(header + 4)
                             : version == 3 ? int64_t{header[4]} << 24 | header[5] << 16 | header[6] << 8 | header[7]
                                            : int64_t{header[3]} << 16 | header[4] << 8 | header[5];
        if (size < 0 || static_cast<uint64_t>(size) > end - at - headerLength) return Id3Level::Unreadable;
        const std::string id(reinterpret_cast<const char*>(header), idLength);
        const unsigned frameFlags = version == 2 ? 0 : header[9];
        // A data length before the content; compressed, encrypted,
        // unsynchronised or grouped content (where the plain form could not
        // be made).
        const size_t skip = version == 4 && (frameFlags & 0x01) ? 4 : 0;
        const bool packed = version == 4 ? (frameFlags & 0x0E) != 0 : (frameFlags & 0xE0) != 0;
        if (DescribesOldLevel(id) || id == "RVA") return Id3Level::OldLevel;
        const bool text = id == "TXXX" || id == "TXX", comment = id == "COMM" || id == "COM";
        if (text || comment) {
            if (packed || skip > static_cast<size_t>(size)) return Id3Level::Unreadable;
            if (DescribesOldLevel(Description(header + headerLength + skip, static_cast<size_t>(size) - skip, comment)))
                return Id3Level::OldLevel;
        }
        at += headerLength + static_cast<size_t>(size);
        if (at < end && end - at < headerLength && tag[at] != 0) return Id3Level::Unreadable;  // a frame cut short
    }
    if (unseen) return Id3Level::Unreadable;
    return NamesOldLevelAnywhere(original) ? Id3Level::Unreadable : Id3Level::NoOldLevel;
}

}  // namespace host
