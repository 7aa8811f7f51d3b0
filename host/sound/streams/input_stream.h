// Sound inputs as the host reads them: a file by its name, or a stream
// (standard input, a named pipe). WAV and AU streams are read as they come,
// so that a pipeline flows; libsndfile seeks in other containers (FLAC, Ogg,
// W64, RF64, CAF, AIFF), so those streams are first kept whole in an unnamed
// temporary file, which nothing outlives. A stream written by a program that
// could not seek back to its header says "to the end" where a size belongs
// (RIFF and data sizes of 0, 0xFFFFFFFF or 0x7FFFF000, AU's 0xFFFFFFFF,
// CAF's -1): the host reads such a stream to its end, its length unknown.
// In a regular file those sizes are sizes like any other, checked as such.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/streams/masked_reader.h"

namespace host {

class InputSource {
public:
    // Opens `name` ("-": standard input). Throws HostError naming it
    // ("-: standard input could not be kept in a temporary file in /tmp: No
    // space left on device").
    // `again`: the input will be read twice, so a stream is kept whole
    // whatever its container (a file is read twice as it is).
    static std::unique_ptr<InputSource> Open(const std::string& name, bool again = false);
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // libsndfile's reader over it (null with libsndfile's reason in its
    // error); the source outlives it.
    SNDFILE* OpenSound(SF_INFO& info);
    // A file to read metadata from with pread: the input, the kept copy of a
    // stream, or the header of a stream read as it comes (so metadata after
    // the sound of such a stream is not there).
    int MetadataDescriptor() const { return metadataFd; }
    // False for a stream whose header says "to the end": its frame count is
    // not known until it ends.
    bool LengthKnown() const { return lengthKnown; }
    bool Streamed() const { return streamFd >= 0; }
    // After the sound of a stream read as it comes: how many bytes follow it
    // (chunks after the sound, which arrive too late for the output's
    // header), read to the stream's end or to `most`, whichever is first.
    int64_t BytesAfterTheSound(int64_t most);

private:
    InputSource() = default;
    static sf_count_t Length(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* out, sf_count_t count, void* self);
    static sf_count_t Write(const void* in, sf_count_t count, void* self);
    static sf_count_t Tell(void* self);
    void KeepWhole(const std::string& name);

    std::unique_ptr<MaskedReader> reader;  // libsndfile's view of fileFd
    int fileFd = -1;                       // a regular file, or the kept copy
    int streamFd = -1;                     // a stream read as it comes
    int metadataFd = -1;                   // fileFd, or a memory file with the stream's header
    bool ownsStream = false;
    bool lengthKnown = true;
    // A stream's first bytes, kept so that libsndfile can seek back among
    // them while it reads the header; then the position in the stream.
    std::vector<unsigned char> kept;
    int64_t position = 0;
    int64_t streamed = 0;    // bytes taken from the stream
    int64_t soundEnds = -1;  // where the header says the sound ends, when it says
};

// Turns the "to the end" sizes of a stream's header into the sizes that the
// file `fd` (a whole stream kept) has; other sizes are left alone. Returns
// whether anything was changed.
bool MendOpenEndedSizes(int fd);

}  // namespace host
