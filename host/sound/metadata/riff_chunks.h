// The chunks of a RIFF-family (WAV, WAVE_FORMAT_EXTENSIBLE, RF64, W64) or
// AIFF/AIFC input that do not describe its sound data, read in their own form
// and spliced back, in the output's own form, into the header libsndfile
// writes for an output of the same family: before its sound data chunk.
// Chunks the writer makes for the new sound (format, sizes, peaks) are not
// carried; filler is dropped as filler; anything else left out is named.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sound/streams/output_stream.h"

namespace host {

// WAV, RF64 and W64 share their chunks (FOURCC ids, little-endian payloads);
// AIFF and AIFC have theirs.
enum class ChunkFamily { Riff, Aiff };

struct Chunk {
    // The FOURCC ("LIST", "bext", "id3 "); for a W64 chunk whose GUID is not
    // of the FOURCC form, "guid:" and its 16 bytes, in the file's order, as 32
    // lower-case hex digits.
    std::string id;
    std::vector<unsigned char> payload;  // without the header and the pad byte
};

struct CarriedChunks {
    ChunkFamily family = ChunkFamily::Riff;
    std::vector<Chunk> chunks;  // in the input's order, those after the sound data too
    // What was left out for a reason other than being the writer's to make or
    // filler, one phrase each: "the chunk 'abcd' at byte 1234: its size runs
    // past the end of the file".
    std::vector<std::string> dropped;
};

// The carried chunks of the file open on `fd` (a regular file; read with
// pread, the descriptor's offset is left as it was); nullopt when the file is
// not of either family. A `bext` chunk comes with its loudness marked not
// valid (the level is about to change). Never throws: a chunk that cannot be
// read (its size runs past the end of the file, an I/O error) is named in
// `dropped`, as are bytes after the container's end.
std::optional<CarriedChunks> ReadCarriedChunks(int fd);

// A file's bytes by offset: its size, and a read of exactly `count` bytes at
// `at` (false with the reason in `error`).
struct ChunkSource {
    uint64_t size = 0;
    std::function<bool(unsigned char* out, uint64_t count, uint64_t at, std::string& error)> read;
};

// The same over any source of a file's bytes (the Windows host's files).
std::optional<CarriedChunks> ReadCarriedChunks(const ChunkSource& source);

// Sets the loudness fields of a `bext` chunk of version 2 or later (loudness
// value and range, maximum true peak, maximum momentary and short-term
// loudness) to 0x7FFF, the broadcast wave format's "not valid"; leaves other
// chunks, and a `bext` of version 0 or 1, as they are.
void MarkBextLoudnessNotValid(Chunk& chunk);

// A chunk as reports name it: its id, a LIST by its kind as well ("LIST/INFO").
std::string ChunkName(const Chunk& chunk);

// The family whose chunks an output of libsndfile's major format `major`
// (SF_FORMAT_WAV ...) holds; nullopt for the majors that hold none.
std::optional<ChunkFamily> ChunkFamilyOf(int major);

// The splice that puts `chunks` (of the family ChunkFamilyOf(major)) into an
// output of libsndfile major format `major` (SF_FORMAT_WAV, SF_FORMAT_WAVEX,
// SF_FORMAT_RF64, SF_FORMAT_W64, SF_FORMAT_AIFF), just before its sound data
// chunk, with the container's size field mended. The chunks the output cannot
// hold are appended to `notCarried`, one phrase each ("the chunk 'abcd'
// (5000000000 bytes): too large for a WAV chunk"): one too large for a 32-bit
// chunk size or for what is left of a 32-bit container (WAV, AIFF), a W64
// chunk of GUID form in WAV or RF64, an empty chunk in W64 (ffmpeg refuses a
// W64 file that has one), a chunk of odd size in RF64 (libsndfile's RF64
// reader skips no pad byte, and loses the sound data after it), every chunk
// for another major. With
// nothing to splice, the splice is empty (no `locate`: the caller need not
// splice at all).
// Where a header as libsndfile writes it for `major` puts its sound data
// chunk (WAV/RF64 "data", W64's data GUID, AIFF "SSND"); -1 where the chunk
// headers before it are not all in `header`.
int64_t SoundChunkIn(int major, const unsigned char* header, size_t size);

// `spliced`, where given, gets the chunks that go in. A W64 chunk of more
// than 51,200 bytes that does not end on an 8-byte boundary states a size
// that takes in its pad bytes (zeros): libsndfile's W64 reader finds the next
// chunk after such a chunk only there. `widened`, where given, gets a phrase
// for each ("the chunk 'iXML' (100001 bytes): with 7 zero bytes after it
// within its size, ...").
HeaderSplice SpliceFor(int major, const std::vector<Chunk>& chunks, std::vector<std::string>& notCarried,
                       std::vector<const Chunk*>* spliced = nullptr, std::vector<std::string>* widened = nullptr);

// The splice of a W64 output whose format chunk states the speakers of more
// than two channels: libsndfile writes W64's "fmt " as a WAVEFORMATEX (16
// bytes) without a mask, so its extension (cbSize 22, every bit valid,
// `channelMask`, the sub-format of libsndfile's `format`) goes in at its
// end, the format tag made WAVE_FORMAT_EXTENSIBLE and the chunk's and the
// file's sizes grown by it. `chunks` (SpliceFor's for W64, or none) go in
// after the extension, right after the format chunk. Where the header holds
// no format chunk as libsndfile writes it, the output is refused (no place).
HeaderSplice W64ExtensibleSplice(HeaderSplice chunks, int format, uint32_t channelMask);
inline constexpr size_t kW64FormatExtension = 24;

}  // namespace host
