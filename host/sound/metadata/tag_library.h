// The tags TagLib reads and writes for the host: fields and pictures read from
// an input for an output of another container, an input's tags carried whole
// to an output of its own container, and the bytes of tags for chunks the host
// splices into a RIFF or AIFF output itself. Tags that describe the input's
// old level (DescribesOldLevel) are never written, and are counted.
//
// Every function here that writes throws HostError with a sentence naming the
// file when a write fails (the system's reason kept: "the disk is full:
// ...") or TagLib cannot save; the output is then broken and the caller
// discards it. What a container cannot hold is returned for the report. No
// function closes a descriptor it is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sound/metadata/metadata.h"

namespace host {

// The common fields (MappedProperties(), every value of each) and pictures of
// the tags of an input of libsndfile format `format` (its major format
// decides, SF_FORMAT_OGG being Vorbis or Opus as the stream is):
//   WAV, WAVEX, RF64: the ID3v2 tag of an "id3 " chunk, then the LIST INFO
//     chunk for fields the ID3v2 tag does not have (RF64 is read as RIFF is;
//     an INFO chunk after a data chunk whose size is unknown is not found);
//   AIFF: the ID3 chunk;
//   Ogg Vorbis, Ogg Opus: the Xiph comment and its METADATA_BLOCK_PICTUREs;
//   MP3: its ID3v2 tags (those in front, then one appended, found by its
//     footer), then APE, then ID3v1 for fields missing before; a later tag's
//     other value of a field is named in `otherValues` (an ID3v1 value that
//     begins the value before it is its copy, cut to ID3v1's 30 bytes).
// Empty for other containers and for tags TagLib does not find. Throws
// HostError naming `name` when the descriptor cannot be read.
CommonTags ReadCommonTags(int fd, int format, const std::string& name);

// What a carry or a write left out.
struct TagsWritten {
    // Tags that described the input's old level (REPLAYGAIN_* and R128_*_GAIN
    // comments, TXXX and APE items; RVA2 and RVAD frames; iTunNORM), dropped.
    int droppedOldLevel = 0;
    std::vector<std::string> droppedNames;  // their keys or frame IDs, each once
    std::vector<std::string> notCarried;    // other tags left out, with why
};

// Carries every tag of an input to an output of the same container (Ogg Vorbis,
// Ogg Opus, MP3; `format` as above, the output's), after libsndfile has closed
// the output: `outputFd` is open for reading and writing and positioned
// anywhere. Ogg: every field of the Xiph comment, all values, and every
// picture; the output's vendor string and ENCODER field stay its encoder's
// (the input's ENCODER is named as not carried); keys are written upper-case (TagLib's
// form). MP3: every ID3v2 frame of every ID3v2 tag of the input, as one tag
// (as ID3v2.3 when the input's first tag was 2.3, else 2.4; a later tag's
// frame whose name an earlier one has, with another value, is named;
// encrypted frames are named), the APE tag's items and the ID3v1 tag where
// the input has them.
// Does nothing for other formats. Throws HostError naming `output` when the
// output's tags cannot be written.
TagsWritten CarryTags(int inputFd, int outputFd, int format, const std::string& input, const std::string& output);

// Writes `tags` into an Ogg Vorbis, Ogg Opus or MP3 output (`format` its
// libsndfile format; other formats are left as they are), after libsndfile has
// closed it: Xiph comment fields and METADATA_BLOCK_PICTUREs, or an ID3v2.4
// tag with APIC pictures. Every field and picture is held. Throws HostError
// naming `output` when they cannot be written.
void WriteCommonTags(int outputFd, int format, const CommonTags& tags, const std::string& output);

// The payload of a RIFF "LIST" chunk ("INFO" and its subchunks, as TagLib
// renders them) for `tags`, and what INFO cannot hold, for the report.
struct RiffInfo {
    std::vector<unsigned char> payload;  // empty when no field has an INFO ID
    // "ALBUMARTIST", "DISCNUMBER", "pictures (2)", "ARTIST (values after the
    // first)": INFO has no ID for the first two, no pictures, one value an ID.
    std::vector<std::string> notHeld;
};
RiffInfo RiffInfoList(const CommonTags& tags);

// For an input TagLib does not read as a file (W64), its chunks' tags, the
// ID3v2 chunk's first: adds to `tags` the common fields of a "LIST" chunk's
// payload ("INFO" and its subchunks) that it does not have, its other IDs
// and values in `otherKeys`; and the common fields, pictures and old level's
// frames of an "id3 " chunk's payload (`later`: not the file's first, whose
// other values of a field are named). Each is false where the payload holds
// nothing TagLib reads (no field, no ID3v2 tag).
bool AddTagsOfInfoList(CommonTags& tags, const std::vector<unsigned char>& payload);
bool AddTagsOfId3(CommonTags& tags, const std::vector<unsigned char>& payload, bool later = false);

// A whole ID3v2.4 tag (header, frames, TagLib's padding) for `tags`, pictures
// as APIC frames: the payload of a WAV "id3 " or AIFF "ID3 " chunk. Holds
// every field and picture.
std::vector<unsigned char> Id3v2Bytes(const CommonTags& tags);

// An ID3v2 tag carried raw in a chunk, re-rendered without the frames that
// describe the old level (in its own version, 2.2 becoming 2.4; in every
// layout id3_layouts.h reads), with their number in `dropped`; nullopt when it
// has none (then the chunk is carried as it is) or when TagLib cannot read it
// as an ID3v2 tag (`dropped` is 0). Its encrypted frames, which TagLib cannot
// render again, are left out of a re-rendered tag and named in `lost`.
std::optional<std::vector<unsigned char>> Id3WithoutLevelFrames(const std::vector<unsigned char>& tag, int& dropped,
                                                                std::vector<std::string>* lost = nullptr);

}  // namespace host
