// Metadata as it passes from an input file to an output of another
// container: the fields that containers have in common, by the tag library's
// property names, and pictures. Metadata that stays in its own container
// (chunks, blocks, frames) is carried in its own form by the unit for that
// container instead, and never passes through here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct Picture {
    uint32_t type = 3;  // the picture types of ID3v2 APIC and FLAC PICTURE: 3 is the front cover
    std::string mime;   // "image/jpeg"
    std::string description;
    uint32_t width = 0, height = 0, depth = 0, colors = 0;  // 0 where not known
    std::vector<unsigned char> data;
};

// The fields mapped between containers: TITLE, ARTIST, ALBUM, ALBUMARTIST,
// COMMENT, DATE, GENRE, TRACKNUMBER, DISCNUMBER (upper-case property names;
// values UTF-8; a key may repeat), and the pictures.
struct CommonTags {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<Picture> pictures;
    // The input's other fields, which another container does not take
    // (named in the report as not carried).
    std::vector<std::string> otherKeys;
    // Mapped fields that a second tag of the input gives another value
    // ("TITLE in INFO"): each field is taken from its first tag.
    std::vector<std::string> otherValues;
    // The input's tags of the old level, left out (named as dropped).
    std::vector<std::string> oldLevel;
    // Tags of the input that cannot be read at all, one phrase each (named
    // as not carried).
    std::vector<std::string> unread;
    bool Empty() const { return fields.empty() && pictures.empty(); }
};

// The property names that are mapped between containers, in this order.
inline const std::vector<std::string>& MappedProperties() {
    static const std::vector<std::string> names{"TITLE", "ARTIST", "ALBUM",       "ALBUMARTIST", "COMMENT",
                                                "DATE",  "GENRE",  "TRACKNUMBER", "DISCNUMBER"};
    return names;
}

// Whether a tag names the level of the sound as it was before (ReplayGain,
// EBU R128 gains, iTunes' normalisation): dropped wherever it is met, since
// the output's level is not the input's. ASCII case is ignored.
inline bool DescribesOldLevel(const std::string& key) {
    std::string upper = key;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto starts = [&](const char* prefix) { return upper.rfind(prefix, 0) == 0; };
    auto ends = [&](const char* suffix) {
        const std::string s(suffix);
        return upper.size() >= s.size() && upper.compare(upper.size() - s.size(), s.size(), s) == 0;
    };
    return starts("REPLAYGAIN_") || (starts("R128_") && ends("_GAIN")) || starts("MP3GAIN_") || upper == "RVA2" ||
           upper == "RVAD" || upper.find("ITUNNORM") != std::string::npos;
}

}  // namespace host
