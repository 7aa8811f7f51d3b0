// ID3v2 tags in every layout the ID3v2 standard allows, found where a file
// holds them and given to TagLib in a form it reads right. TagLib 1.13 reads
// most layouts itself, but takes a v2.3 extended header's size wrongly (and so
// finds no frame), decodes nothing of a v2.4 tag whose header alone says it is
// unsynchronised, reads a frame's group identity byte as its content, folds a
// second tag into the first one's padding, finds no tag appended at the end
// of a file, inflates a compressed frame to whatever size its data gives,
// and renders no frame marked for a tag's alteration; encrypted frames come
// back from it as other bytes. Plain bytes here, and zlib.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A 28-bit size in four bytes of seven bits each (ID3v2's sizes); -1 where a
// byte has its top bit set.
int64_t Synchsafe(const unsigned char* p);

// One tag as TagLib is to read it: the same frames, in the same version.
struct Id3ForTagLib {
    std::vector<unsigned char> bytes;
    // The frames left out, with why: "TXXX (an encrypted frame, which the
    // host cannot read)", "APIC (a compressed frame that does not inflate to
    // the 5000 bytes it states)".
    std::vector<std::string> leftOut;
};

// `tag` (a whole ID3v2 tag, header first) with the unsynchronisation of a
// v2.2 or v2.3 tag, and of each frame of a v2.4 tag, undone; a v2.3 or v2.4
// extended header and a v2.4 footer taken out; frames' group identity bytes
// taken out and their compression undone (to no more than the size each
// states, at most 256 MB) and their mark for a tag's alteration cleared
// (TagLib leaves such frames out of a tag it renders); encrypted frames and
// frames that do not inflate taken out (named in `leftOut`). Bytes that are
// not such a tag, or whose frames do not walk, come back as they are.
Id3ForTagLib Id3AsTagLibReadsIt(const std::vector<unsigned char>& tag);

// The ID3v2 tags of an MP3 file of `size` bytes, in the order a reader meets
// them: those in front of the sound one after another, then one appended at
// the end (found by its v2.4 footer, before an APE tag and an ID3v1 tag). `read`
// gives `count` bytes at `at`, or false. A tag whose size runs past the end
// of the file, or that is larger than `most` bytes, is not read but named in
// `unread`, and ends the tags in front.
struct Id3Found {
    uint64_t offset = 0;
    std::vector<unsigned char> bytes;  // the whole tag, footer included
};
struct Id3Tags {
    std::vector<Id3Found> found;
    std::vector<std::string> unread;  // "the ID3v2 tag at byte 0 (4224 bytes): it runs past the end of the file"
};
template <typename Read>
Id3Tags FindId3Tags(uint64_t size, Read read, uint64_t most = uint64_t{1} << 30);

// Whether `bytes` begin with an ID3v2 header whose tag runs past their end
// (an id3 chunk's payload cut short): such a tag is not read in part.
bool Id3CutShort(const std::vector<unsigned char>& bytes);

// The length of the whole ID3v2 tag (header, frames, padding, footer) whose
// header is `header` (10 bytes); 0 where it is not one.
uint64_t Id3TagLength(const unsigned char* header);

// Where an ID3v2 tag appended to a file ends: before an ID3v1 tag, and
// before an APE tag; `tail` is up to the last 160 bytes of the file, which
// ends at `size`. Its footer is the 10 bytes before the returned offset
// where it is one.
uint64_t AppendedId3End(const unsigned char* tail, size_t count, uint64_t size);

// A tag that cannot be read, as the report names it.
std::string UnreadId3(uint64_t at, uint64_t length, const char* why);

template <typename Read>
Id3Tags FindId3Tags(uint64_t size, Read read, uint64_t most) {
    Id3Tags tags;
    std::vector<Id3Found>& found = tags.found;
    unsigned char header[10];
    uint64_t at = 0;
    for (int n = 0; n < 64 && size - at >= 10 && read(at, header, 10); ++n) {
        const uint64_t length = Id3TagLength(header);
        if (length == 0) break;
        if (length > size - at || length > most) {
            tags.unread.push_back(UnreadId3(
                at, length,
                length > size - at ? "it runs past the end of the file" : "more than the host reads of a tag"));
            return tags;
        }
        Id3Found tag{at, std::vector<unsigned char>(static_cast<size_t>(length))};
        if (!read(at, tag.bytes.data(), tag.bytes.size())) break;
        found.push_back(std::move(tag));
        at += length;
    }
    const uint64_t front = at;
    // Then one appended, found back from the end by its footer.
    unsigned char tail[160];
    const size_t count = static_cast<size_t>(std::min<uint64_t>(size - front, sizeof tail));
    if (count < 10 || !read(size - count, tail, count)) return tags;
    uint64_t end = AppendedId3End(tail, count, size);
    unsigned char footer[10];
    if (end < front + 20 || !read(end - 10, footer, 10) || footer[0] != '3' || footer[1] != 'D' || footer[2] != 'I')
        return tags;
    footer[0] = 'I', footer[2] = '3';
    const uint64_t length = Id3TagLength(footer);
    if (length == 0 || length > end - front || length > most) return tags;
    Id3Found tag{end - length, std::vector<unsigned char>(static_cast<size_t>(length))};
    if (read(tag.offset, tag.bytes.data(), tag.bytes.size()) && tag.bytes[0] == 'I' && tag.bytes[1] == 'D' &&
        tag.bytes[2] == '3')
        found.push_back(std::move(tag));
    return tags;
}

}  // namespace host
