// A sound output file as libsndfile writes it: through virtual I/O over the
// replacement's descriptor, so that every write's result is the host's to
// check and the cause of a failure (a full disk, a quota, an I/O error) is
// kept for the message, whichever encoder met it.
#pragma once

#include <sndfile.h>

#include <string>

namespace host {

class OutputStream {
public:
    explicit OutputStream(int fd) : fd(fd) {}
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // libsndfile's view of the descriptor; the stream outlives the SNDFILE.
    SNDFILE* Open(SF_INFO& info);
    // Why the first failed write failed ("No space left on device"); empty
    // when none did.
    const std::string& Failure() const { return failure; }

private:
    static sf_count_t Length(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* out, sf_count_t count, void* self);
    static sf_count_t Write(const void* in, sf_count_t count, void* self);
    static sf_count_t Tell(void* self);

    int fd;
    std::string failure;
};

}  // namespace host
