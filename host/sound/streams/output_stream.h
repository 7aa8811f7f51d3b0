// A sound output file as libsndfile writes it: through virtual I/O over the
// replacement's descriptor, so that every write's result is the host's to
// check and the cause of a failure (a full disk, a quota, an I/O error) is
// kept for the message, whichever encoder met it. Bytes of the host's own
// (chunks or metadata blocks carried from the input) can be spliced into the
// header the encoder writes, at a place found in that header, without the
// encoder knowing: its later offsets are moved past them.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// What to splice into an encoder's header, and where.
struct HeaderSplice {
    std::vector<unsigned char> bytes;
    // The offset (as the encoder counts) where `bytes` go, found in the
    // encoder's first write at offset 0; -1 when that header holds no such
    // place (the output is then refused rather than written without them).
    std::function<int64_t(const unsigned char* header, size_t size)> locate;
    // Mends a write of the encoder's that starts below the splice (its header,
    // and its rewrites of the header at the end) for the bytes in it: a
    // container's size fields, a "last block" flag. `offset` is where the
    // write starts; `spliced` is bytes.size().
    std::function<void(unsigned char* data, size_t size, int64_t offset, int64_t spliced)> mend;
};

class OutputStream {
public:
    explicit OutputStream(int fd) : fd(fd) {}
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Splices `splice` into the header of the file about to be opened.
    void Splice(HeaderSplice splice);

    // The descriptor is a pipe: the encoder's header is held until its sound
    // begins, `markOpenEnded` then sets its sizes to "to the end" (as a
    // program that cannot seek back writes them), and the encoder's rewrites
    // of the header at the end are dropped.
    void StreamTo(std::function<void(unsigned char* header, size_t size)> markOpenEnded);
    // After the encoder is closed: sends a header still held (a stream
    // without sound). False when a write failed (see Failure()).
    bool FinishStream();

    // Shows `observer` each write of the encoder's that went through whole,
    // as the encoder wrote it (before any mend) and at its own offset
    // (without the splice): a FLAC encoder writes each frame in one write, so
    // the frames of the output can be found without reading it back.
    using Observer = std::function<void(const unsigned char* data, size_t size, int64_t offset)>;
    void Observe(Observer watching) { observer = std::move(watching); }

    // libsndfile's view of the descriptor; the stream outlives the SNDFILE.
    SNDFILE* Open(SF_INFO& info);
    // Why the first failed write failed ("the disk is full: ..."); empty
    // when none did.
    const std::string& Failure() const { return failure; }

    // Where the splice went in the file (-1: not yet, or none asked for).
    int64_t SplicedAt() const { return splicedAt; }

private:
    static sf_count_t Length(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* out, sf_count_t count, void* self);
    static sf_count_t Write(const void* in, sf_count_t count, void* self);
    static sf_count_t Tell(void* self);

    // The file's offset of the encoder's offset `at`.
    int64_t Physical(int64_t at) const { return splicedAt >= 0 && at >= splicedAt ? at + Spliced() : at; }
    int64_t Spliced() const { return static_cast<int64_t>(splice.bytes.size()); }
    bool Splicing() const { return splice.locate != nullptr; }
    bool Streaming() const { return markOpenEnded != nullptr; }
    bool OwnOffsets() const { return Splicing() || Streaming(); }
    bool WriteAt(const unsigned char* data, size_t count, int64_t at);
    sf_count_t WriteSpliced(const unsigned char* data, size_t count);
    sf_count_t WriteStreamed(const unsigned char* data, size_t count);
    bool SendHeld();

    int fd;
    int64_t position = -1;  // the encoder's offset, while splicing (else the descriptor's own)
    HeaderSplice splice;
    int64_t splicedAt = -1;
    // Into a pipe: the header held, then how far the stream has gone.
    std::function<void(unsigned char*, size_t)> markOpenEnded;
    std::vector<unsigned char> held;
    bool sent = false;
    int64_t headerEnd = 0, streamEnd = 0;

    Observer observer;
    std::string failure;
};

}  // namespace host
