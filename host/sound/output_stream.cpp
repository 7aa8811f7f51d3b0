/*
 * Lets libsndfile write through a plain descriptor: static callbacks get the stream back from the
 * user pointer and act on its descriptor. Reads, writes and seeks share that descriptor's one
 * offset, which Tell queries without moving it.
 */
#include "sound/output_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

SNDFILE* OutputStream::Open(SF_INFO& info) {
    // One table serves every stream, as it holds no per-stream state.
    static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    return sf_open_virtual(&io, SFM_WRITE, &info, this);
}

sf_count_t OutputStream::Length(void* self) {
    struct stat st;
    return ::fstat(static_cast<OutputStream*>(self)->fd, &st) == 0 ? st.st_size : -1;
}

sf_count_t OutputStream::Seek(sf_count_t offset, int whence, void* self) {
    return ::lseek(static_cast<OutputStream*>(self)->fd, offset, whence);
}

sf_count_t OutputStream::Read(void* out, sf_count_t count, void* self) {
    auto& stream = *static_cast<OutputStream*>(self);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(stream.fd, static_cast<char*>(out) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // End of file and an error alike end in a short count.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// All of it or a failure: a short write is retried, an error kept.
sf_count_t OutputStream::Write(const void* in, sf_count_t count, void* self) {
    auto& stream = *static_cast<OutputStream*>(self);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(stream.fd, static_cast<const char*>(in) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only the first cause is kept; a write of 0 sets no errno, so EIO stands in.
            if (stream.failure.empty()) stream.failure = std::strerror(n < 0 ? errno : EIO);
            break;
        }
        // If 60 of 100 bytes were taken, the next pass writes the other 40.
        done += n;
    }
    return done;
}

sf_count_t OutputStream::Tell(void* self) { return ::lseek(static_cast<OutputStream*>(self)->fd, 0, SEEK_CUR); }

}  // namespace host
