// The metadata of a FLAC input carried into a FLAC output through libFLAC's
// metadata interface, without rewriting the output's sound: room for it is
// spliced into the header the encoder writes (a PADDING block right after
// STREAMINFO), and once the encoder has closed the file the room is given to
// the blocks carried and a seek table made for the new frames.
//
// Carried unchanged: every Vorbis comment entry (bytes, key case and order
// as the input holds them, a key repeated as often as it is), PICTURE,
// APPLICATION and CUESHEET blocks, and blocks of types libFLAC does not
// know. Not carried: PADDING, and the input's SEEKTABLE (its offsets are the
// input's frames); the output gets a seek table of its own. The comments go
// into the VORBIS_COMMENT block the encoder writes (libFLAC always writes
// one), whose vendor string names the output's encoder, not the input's.
#pragma once

#include <FLAC/format.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sound/metadata/metadata.h"
#include "sound/streams/output_stream.h"

namespace host {

struct FlacMetadata {
    // The Vorbis comment entries, "Key=value" as the input holds them, in order.
    std::vector<std::string> comments;
    // The other blocks carried, in the input's order; owned, never changed.
    std::vector<std::shared_ptr<const FLAC__StreamMetadata>> blocks;
    // The keys of the comments dropped because they describe the input's
    // level (DescribesOldLevel), one a comment, in the input's order.
    std::vector<std::string> dropped;
    // What the output cannot hold, one phrase each ("picture \"x\": MIME
    // type must be ASCII ..."; "the ID3v2 tag before the FLAC stream", which
    // libFLAC and libsndfile step over: its fields are for TagLib to map).
    std::vector<std::string> notCarried;

    bool Empty() const { return comments.empty() && blocks.empty(); }
    // The bytes to reserve in an output of `frames` frames at `sampleRate`:
    // the blocks carried, the comments, a seek table with a point every 10 s,
    // and slack (8 kB of padding stays, as the flac tool leaves it, so that a
    // later edit of the tags need not rewrite the file).
    size_t ReserveBytes(int64_t frames, int sampleRate) const;
};

// The metadata of the FLAC file open at `fd` (read from its start with
// pread, so the descriptor's offset is not moved), or nullopt when it is not
// a native FLAC stream (Ogg FLAC, which libsndfile reads as Ogg, included).
// Throws HostError naming `name` when the metadata cannot be read (cut short,
// a block that does not parse, a read error with the system's reason).
std::optional<FlacMetadata> ReadFlacMetadata(int fd, const std::string& name);
// The same for the file at `path`, opened for reading here.
std::optional<FlacMetadata> ReadFlacMetadata(const std::string& path);

// Vorbis comments for the fields and PICTURE blocks for the pictures of
// another container's input. What FLAC cannot hold (a value that is not
// UTF-8, a picture larger than a block) is named in `notCarried`.
FlacMetadata FlacMetadataFrom(const CommonTags& tags);

// The fields of MappedProperties() among the comments (keys upper-cased,
// values as they are) and the pictures, for an output of another container.
CommonTags CommonTagsOf(const FlacMetadata& metadata);

// The frames of a FLAC output as its encoder writes them, for the seek
// table: libFLAC hands over each frame in one write, which OutputStream
// shows to an observer. Frames that do not check out later (not one after
// another, no sync code at the start) give no seek table, never a wrong one.
class FlacFrameLog {
public:
    // For OutputStream::Observe; the log must outlive the stream's writes.
    OutputStream::Observer Observer();
    // How many frames were seen (none when they did not check out).
    size_t Frames() const { return frames; }
    // Where each of the `wanted` frames (indices, ascending) starts,
    // counted from the start of the first frame.
    std::vector<int64_t> Offsets(const std::vector<uint64_t>& wanted) const;
    // Why the frames seen are not the stream's frames; empty when they are.
    const std::string& Broken() const { return broken; }

private:
    void Saw(const unsigned char* data, size_t size, int64_t offset);

    // Each frame's length in two bytes (a frame of 16-bit stereo at libFLAC's
    // block size of 4096 is at most 16 KiB), so that a log of an hour at
    // 44.1 kHz holds about 80 KB, in a deque's pieces (no copy on growing); a
    // length of kLong or more as kLong then its upper and lower 16 bits.
    static constexpr uint16_t kLong = 0xFFFF;
    std::deque<uint16_t> lengths;
    size_t frames = 0;
    int64_t first = -1;  // where the first frame starts
    int64_t end = -1;    // where the last frame seen ends
    std::string broken;
};

// The room for `metadata` in a FLAC output of `frames` frames at
// `sampleRate` (the input's): PADDING blocks spliced after STREAMINFO (at 42,
// the end of "fLaC" and STREAMINFO), STREAMINFO's last-block flag cleared.
HeaderSplice FlacReservation(const FlacMetadata& metadata, int64_t frames, int sampleRate);

struct FlacWritten {
    uint32_t seekPoints = 0;  // in the seek table written
    // Why the output has no seek table although it has frames ("the
    // encoder's frames were not seen whole"); empty when it has one or
    // holds no sound.
    std::string noSeekTable;
};

// Puts `metadata` and a seek table (from `frames`) into the reserved room of
// the FLAC output open at `fd` for reading and writing, after sf_close
// (STREAMINFO is final then), with libFLAC's chain over checked pread and
// pwrite: nothing but the metadata blocks is rewritten. Throws HostError
// naming `name` when the output's header is not the one reserved in, when
// the room is too small (the file is then left as the encoder closed it), or
// when a write fails (with the system's reason, "the disk is full: ...").
FlacWritten WriteFlacMetadata(int fd, const std::string& name, const FlacMetadata& metadata,
                              const FlacFrameLog& frames);

}  // namespace host
