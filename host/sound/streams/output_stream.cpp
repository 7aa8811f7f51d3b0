/*
 * Stands between libsndfile's encoder and a descriptor, so that extra bytes can go into the header
 * while the encoder's offsets stay as if they were not there. Splice or StreamTo is called before
 * the encoder writes, since both reset the position; Write then passes data straight on, writes it
 * around the splice, or holds the header until sound follows and sends it in order. The first
 * failure is kept as text while libsndfile sees only a short count, so FinishStream must follow
 * the encoder's last write.
 */
#include "sound/streams/output_stream.h"

#include "platform/system_words.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

void OutputStream::Splice(HeaderSplice wanted) {
    splice = std::move(wanted);
    position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) position = 0;
}

void OutputStream::StreamTo(std::function<void(unsigned char*, size_t)> mark) {
    markOpenEnded = std::move(mark);
    position = 0;
}

SNDFILE* OutputStream::Open(SF_INFO& info) {
    static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    // libsndfile hands this pointer back to the callbacks, so the stream must outlive the SNDFILE.
    return sf_open_virtual(&io, SFM_WRITE, &info, this);
}

// The length and offsets as the encoder sees the file: without the splice.
sf_count_t OutputStream::Length(void* self) {
    auto& stream = *static_cast<OutputStream*>(self);
    // Once sent, `held` may contain the splice too, so its size no longer serves: a 44-byte header
    // with 100 bytes spliced in holds 144, while streamEnd started at 44.
    if (stream.Streaming()) return stream.sent ? stream.streamEnd : static_cast<sf_count_t>(stream.held.size());
    struct stat st;
    if (::fstat(stream.fd, &st) != 0) return -1;
    return stream.splicedAt >= 0 ? st.st_size - stream.Spliced() : st.st_size;
}

sf_count_t OutputStream::Seek(sf_count_t offset, int whence, void* self) {
    auto& stream = *static_cast<OutputStream*>(self);
    if (!stream.OwnOffsets()) return ::lseek(stream.fd, offset, whence);
    // Only the number moves here, not the descriptor; a place the stream cannot reach is refused
    // later, by WriteStreamed.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? stream.position : Length(self);
    if (base < 0 || base + offset < 0) return -1;
    stream.position = base + offset;
    return stream.position;
}

sf_count_t OutputStream::Read(void* out, sf_count_t count, void* self) {
    auto& stream = *static_cast<OutputStream*>(self);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t n;
        if (stream.Splicing()) {
            // A read stops at the splice, so that each part maps whole.
            int64_t part = count - done;
            // With the splice at 36, a read of 20 from 30 takes 6 bytes, then the other 14 from
            // beyond the spliced bytes.
            if (stream.splicedAt > stream.position) part = std::min<int64_t>(part, stream.splicedAt - stream.position);
            n = ::pread(stream.fd, static_cast<char*>(out) + done, static_cast<size_t>(part),
                        stream.Physical(stream.position));
            if (n > 0) stream.position += n;
        } else {
            n = ::read(stream.fd, static_cast<char*>(out) + done, static_cast<size_t>(count - done));
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// All of it or a failure: a short write is retried, an error kept.
bool OutputStream::WriteAt(const unsigned char* data, size_t count, int64_t at) {
    size_t done = 0;
    while (done < count) {
        // A negative `at` writes at the descriptor's own offset, which a pipe needs, as pwrite
        // fails there.
        const ssize_t n = at >= 0 ? ::pwrite(fd, data + done, count - done, at + static_cast<int64_t>(done))
                                  : ::write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, hence EIO.
            if (failure.empty()) failure = targeton::SystemWords(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

sf_count_t OutputStream::Write(const void* in, sf_count_t count, void* self) {
    auto& stream = *static_cast<OutputStream*>(self);
    const auto* data = static_cast<const unsigned char*>(in);
    const auto size = static_cast<size_t>(count);
    // Taken before the write, which moves the descriptor's offset.
    const int64_t at = stream.OwnOffsets() ? stream.position : stream.observer ? ::lseek(stream.fd, 0, SEEK_CUR) : 0;
    sf_count_t written;
    if (stream.Streaming())
        written = stream.WriteStreamed(data, size);
    else if (stream.Splicing())
        written = stream.WriteSpliced(data, size);
    else
        written = stream.WriteAt(data, size, -1) ? count : 0;
    // The observer gets the encoder's own bytes and offsets, before any mending, and also header
    // rewrites that a stream drops.
    if (written == count && stream.observer) stream.observer(data, size, at);
    return written;
}

sf_count_t OutputStream::WriteSpliced(const unsigned char* data, size_t count) {
    // The place is looked for once, in the first write at 0, which must therefore reach it; later
    // rewrites of the header reuse it.
    if (splicedAt < 0 && position == 0) {
        splicedAt = splice.locate(data, count);
        if (splicedAt < 0) {
            if (failure.empty()) failure = "the encoder's header has no place for the metadata carried";
            return 0;
        }
        if (!WriteAt(splice.bytes.data(), splice.bytes.size(), splicedAt)) return 0;
    }
    if (splicedAt < 0) {  // nothing written at the start yet: the place is not known
        if (failure.empty()) failure = "the encoder wrote its sound before its header";
        return 0;
    }
    std::vector<unsigned char> mended;
    // Done again for a rewritten header, which would otherwise put back sizes that leave out the
    // splice. A copy is mended because the encoder's buffer is const.
    if (position < splicedAt && splice.mend) {
        mended.assign(data, data + count);
        splice.mend(mended.data(), count, position, Spliced());
        data = mended.data();
    }
    // The part below the splice where it was, the rest moved past it.
    const size_t below = position < splicedAt ? std::min<size_t>(count, static_cast<size_t>(splicedAt - position)) : 0;
    // With the splice at 36, a 44-byte header written at 0 has 36 bytes below it and 8 that go
    // after it.
    if (below > 0 && !WriteAt(data, below, position)) return 0;
    if (count > below && !WriteAt(data + below, count - below, Physical(position + static_cast<int64_t>(below))))
        return 0;
    position += static_cast<int64_t>(count);
    return static_cast<sf_count_t>(count);
}

sf_count_t OutputStream::Tell(void* self) {
    auto& stream = *static_cast<OutputStream*>(self);
    return stream.OwnOffsets() ? stream.position : ::lseek(stream.fd, 0, SEEK_CUR);
}

// The encoder writes its header (at 0, more than once) before its sound,
// which starts where the header ends.
sf_count_t OutputStream::WriteStreamed(const unsigned char* data, size_t count) {
    const int64_t at = position;
    // A write starting exactly at the end of what is held counts as the first sound and releases
    // the header; `at > 0` keeps the very first write from matching the empty buffer.
    if (!sent && !(at > 0 && at == static_cast<int64_t>(held.size()))) {
        if (at > static_cast<int64_t>(held.size())) {
            if (failure.empty()) failure = "the encoder skipped ahead in a stream that cannot seek";
            return 0;
        }
        if (held.size() < at + count) held.resize(static_cast<size_t>(at) + count);
        std::memcpy(held.data() + at, data, count);
        position += static_cast<int64_t>(count);
        return static_cast<sf_count_t>(count);
    }
    if (!sent && !SendHeld()) return 0;
    // Reported as written so that the encoder carries on. A rewrite running past headerEnd fails
    // the next check instead.
    if (at + static_cast<int64_t>(count) <= headerEnd) {  // the header again, with sizes a pipe cannot take back
        position += static_cast<int64_t>(count);
        return static_cast<sf_count_t>(count);
    }
    if (at != streamEnd) {
        if (failure.empty()) failure = "the encoder went back in a stream that cannot seek";
        return 0;
    }
    if (!WriteAt(data, count, -1)) return 0;
    position += static_cast<int64_t>(count);
    streamEnd = position;
    return static_cast<sf_count_t>(count);
}

bool OutputStream::SendHeld() {
    markOpenEnded(held.data(), held.size());
    // Measured before the splice goes in, because later writes are compared with these in the
    // encoder's offsets.
    headerEnd = streamEnd = static_cast<int64_t>(held.size());
    // Set ahead of the steps that can fail, so FinishStream does not send the header a second
    // time.
    sent = true;
    if (Splicing()) {
        const int64_t at = splice.locate(held.data(), held.size());
        if (at < 0 || at > headerEnd) {
            if (failure.empty()) failure = "the encoder's header has no place for the metadata carried";
            return false;
        }
        // Mended before the insertion, while offsets in `held` are still the encoder's.
        if (splice.mend) splice.mend(held.data(), held.size(), 0, Spliced());
        held.insert(held.begin() + at, splice.bytes.begin(), splice.bytes.end());
    }
    return WriteAt(held.data(), held.size(), -1);
}

bool OutputStream::FinishStream() {
    // Without sound no write releases the header, so it goes out here. SendHeld's result can be
    // dropped because its failures leave their text in `failure`.
    if (Streaming() && !sent && !held.empty()) SendHeld();
    return failure.empty();
}

}  // namespace host
