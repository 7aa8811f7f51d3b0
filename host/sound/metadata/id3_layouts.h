// ID3v2 tags in every layout the ID3v2 standard allows, found where a file
// holds them and given to TagLib in a form it reads right. TagLib 1.13 reads
// most layouts itself, but takes a v2.3 extended header's size wrongly (and so
// finds no frame), decodes nothing of a v2.4 tag whose header alone says it is
// unsynchronised, folds a second tag into the first one's padding, and finds
// no tag appended at the end of a file; encrypted frames it cannot read come
// back from it as other bytes. Plain bytes here, no tag library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// One tag as TagLib is to read it: the same frames, in the same version.
struct Id3ForTagLib {
    std::vector<unsigned char> bytes;
    // The IDs of frames left out because they are encrypted (no reader can
    // give their content), each as often as it occurred.
    std::vector<std::string> encrypted;
};

// `tag` (a whole ID3v2 tag, header first) with the unsynchronisation of a
// v2.2 or v2.3 tag undone, a v2.3 or v2.4 extended header and a v2.4 footer
// taken out, each frame of a v2.4 tag unsynchronised as a whole marked as
// such, group identity bytes taken out (TagLib reads them as the frame's
// first byte) and encrypted frames taken out (named in `encrypted`). Bytes
// that are not such a tag, or whose frames do not walk, come back as they are.
Id3ForTagLib Id3AsTagLibReadsIt(const std::vector<unsigned char>& tag);

// The ID3v2 tags of an MP3 file of `size` bytes, in the order a reader meets
// them: those in front of the sound one after another, then one appended at
// the end (found by its v2.4 footer, before an APE tag and an ID3v1 tag). `read`
// gives `count` bytes at `at`, or false. A tag larger than `most` bytes is
// not read.
struct Id3Found {
    uint64_t offset = 0;
    std::vector<unsigned char> bytes;  // the whole tag, footer included
};
template <typename Read>
std::vector<Id3Found> FindId3Tags(uint64_t size, Read read, uint64_t most = uint64_t{1} << 30);

// The length of the whole ID3v2 tag (header, frames, padding, footer) whose
// header is `header` (10 bytes); 0 where it is not one.
uint64_t Id3TagLength(const unsigned char* header);

// Where an ID3v2 tag appended to a file ends: before an ID3v1 tag, and
// before an APE tag; `tail` is up to the last 160 bytes of the file, which
// ends at `size`. Its footer is the 10 bytes before the returned offset
// where it is one.
uint64_t AppendedId3End(const unsigned char* tail, size_t count, uint64_t size);

template <typename Read>
std::vector<Id3Found> FindId3Tags(uint64_t size, Read read, uint64_t most) {
    std::vector<Id3Found> found;
    unsigned char header[10];
    uint64_t at = 0;
    for (int n = 0; n < 64 && size - at >= 10 && read(at, header, 10); ++n) {
        const uint64_t length = Id3TagLength(header);
        if (length == 0 || length > size - at || length > most) break;
        Id3Found tag{at, std::vector<unsigned char>(static_cast<size_t>(length))};
        if (!read(at, tag.bytes.data(), tag.bytes.size())) break;
        found.push_back(std::move(tag));
        at += length;
    }
    const uint64_t front = at;
    // Then one appended, found back from the end by its footer.
    unsigned char tail[160];
    const size_t count = static_cast<size_t>(std::min<uint64_t>(size - front, sizeof tail));
    if (count < 10 || !read(size - count, tail, count)) return found;
    uint64_t end = AppendedId3End(tail, count, size);
    unsigned char footer[10];
    if (end < front + 20 || !read(end - 10, footer, 10) || footer[0] != '3' || footer[1] != 'D' || footer[2] != 'I')
        return found;
    footer[0] = 'I', footer[2] = '3';
    const uint64_t length = Id3TagLength(footer);
    if (length == 0 || length > end - front || length > most) return found;
    Id3Found tag{end - length, std::vector<unsigned char>(static_cast<size_t>(length))};
    if (read(tag.offset, tag.bytes.data(), tag.bytes.size()) && tag.bytes[0] == 'I' && tag.bytes[1] == 'D' &&
        tag.bytes[2] == '3')
        found.push_back(std::move(tag));
    return found;
}

}  // namespace host
