// libsndfile's reader over a sound file whose metadata chunks it is not
// shown: every RIFF, RF64, W64 or AIFF chunk that does not describe the
// sound is presented as filler of the same size, which libsndfile steps
// over. The host reads those chunks itself (riff_chunks.h); libsndfile's own
// parsers of them loop for ever on some damaged ones (a LIST whose subchunk
// sizes run backwards keeps sf_open from returning), so they never see them.
// A masked chunk of RF64 or W64 whose size leaves out the pad that follows it
// (an odd RF64 chunk, a W64 chunk ending off an 8-byte boundary) is shown
// with the pad in its size: past their header buffers, libsndfile's readers
// of those two look for the next chunk right after a chunk's bytes.
// An MP3's ID3v2.4 tag with a footer is shown as one whose size takes the
// footer in (libsndfile's MP3 reader looks for the sound at the footer).
#pragma once

#include <sndfile.h>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace host {

class MaskedReader {
public:
    // The file open at `fd` (read with pread; the descriptor's offset is
    // not used).
    explicit MaskedReader(int fd);
    MaskedReader(const MaskedReader&) = delete;
    MaskedReader& operator=(const MaskedReader&) = delete;

    // libsndfile's reader; the MaskedReader outlives it.
    SNDFILE* Open(SF_INFO& info);

    // Presents the chunks among `bytes` (the file's bytes from `at`) that
    // are masked as filler.
    void Mask(unsigned char* bytes, size_t count, int64_t at) const;

    // A chunk shown as filler: where its id is, and the size it is shown
    // with (its pad included), or 0 where its own size is shown.
    struct MaskedChunk {
        int64_t at = 0;
        uint64_t shownSize = 0;
    };
    // The chunks of a file of `length` bytes that are shown as filler;
    // `read` gives `count` bytes at an offset, or false.
    static std::vector<MaskedChunk> MaskedChunks(
        const std::function<bool(int64_t at, unsigned char* out, size_t count)>& read, int64_t length);
    // Shows `chunks` among `bytes` (the file's from `at`) as filler.
    static void MaskChunks(const std::vector<MaskedChunk>& chunks, bool w64, unsigned char* bytes, size_t count,
                           int64_t at);

private:
    static sf_count_t Length(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* out, sf_count_t count, void* self);
    static sf_count_t Write(const void* in, sf_count_t count, void* self);
    static sf_count_t Tell(void* self);

    int fd;
    int64_t length = 0, position = 0;
    std::vector<MaskedChunk> masked;  // ascending
    // ID3v2.4 headers in front of an MP3 shown without their footer (their
    // offsets, and the header shown).
    std::vector<std::pair<int64_t, std::array<unsigned char, 10>>> id3Headers;
    bool w64 = false;
};

}  // namespace host
