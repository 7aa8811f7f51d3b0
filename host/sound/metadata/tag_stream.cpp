/*
 * Backs TagLib's stream interface with pread and pwrite on a descriptor it does not close, so the
 * place for the next read or write is `position`, not the descriptor's own offset. Inserting and
 * removing shift the bytes behind the changed range inside the file itself, block by block. The
 * first error is kept in `failure`, and from then on Refuses() turns every change away, while
 * reads still run.
 */
#include "sound/metadata/tag_stream.h"

#include "platform/system_words.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace host {

namespace {

// The bytes moved at once when a tag grows or shrinks in front of the sound.
constexpr size_t kMoveBlock = 1 << 20;

}  // namespace

TagStream::TagStream(int fd, std::string name, bool writable) : fd(fd), fileName(std::move(name)), writable(writable) {}

// The first reason stays, so a caller can add a general EIO after ReadAt without hiding the errno
// ReadAt has already kept.
void TagStream::Fail(int error) {
    if (failure.empty()) failure = targeton::SystemWords(error);
}

// A change after a failure would only break the file further; a read-only
// stream is never changed (TagLib checks readOnly() before saving, this
// holds even where it does not).
bool TagStream::Refuses() {
    if (!writable && failure.empty()) failure = "the file is open only for reading";
    // A failed read blocks later changes too, since reads and writes share `failure`.
    return !writable || !failure.empty();
}

// A result below `count` means the end of the file or an error; only the error sets `failure`.
size_t TagStream::ReadAt(char* data, size_t count, int64_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, data + done, count - done, at + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(errno);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// All of it or a failure: a short write is retried, an error kept.
bool TagStream::WriteAt(const char* data, size_t count, int64_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, data + done, count - done, at + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A pwrite that returns 0 sets no errno, so EIO is recorded; retrying it could loop
            // forever.
            Fail(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

TagLib::ByteVector TagStream::readBlock(unsigned long length) {
    const long size = this->length();
    if (size < 0 || position >= size) return {};
    // Limited to what the file still holds before the buffer is made: at position 90 of 100 bytes,
    // a request for 1024 allocates and reads 10.
    const size_t wanted = std::min<size_t>(length, static_cast<size_t>(size - position));
    TagLib::ByteVector data(static_cast<unsigned int>(wanted), '\0');
    const size_t got = ReadAt(data.data(), wanted, position);
    data.resize(static_cast<unsigned int>(got));
    position += static_cast<int64_t>(got);
    return data;
}

void TagStream::writeBlock(const TagLib::ByteVector& data) {
    if (Refuses()) return;
    if (WriteAt(data.data(), data.size(), position)) position += data.size();
}

bool TagStream::MoveTail(int64_t from, int64_t to) {
    const long size = length();
    if (size < 0) return false;
    std::vector<char> block(kMoveBlock);
    const int64_t count = size - from;
    if (to > from) {  // from the end backwards, so that no byte is overwritten before it is moved
        for (int64_t left = count; left > 0;) {
            const size_t part = static_cast<size_t>(std::min<int64_t>(left, kMoveBlock));
            left -= static_cast<int64_t>(part);
            if (ReadAt(block.data(), part, from + left) != part) {
                Fail(EIO);
                return false;
            }
            if (!WriteAt(block.data(), part, to + left)) return false;
        }
    } else {
        // Towards the front the lowest bytes go first, so each write lands below the bytes still
        // to be read.
        for (int64_t done = 0; done < count;) {
            const size_t part = static_cast<size_t>(std::min<int64_t>(count - done, kMoveBlock));
            if (ReadAt(block.data(), part, from + done) != part) {
                Fail(EIO);
                return false;
            }
            if (!WriteAt(block.data(), part, to + done)) return false;
            done += static_cast<int64_t>(part);
        }
    }
    return true;
}

// The tail moves before the data is written, or the data would overwrite bytes not yet moved.
// Putting 25 bytes in place of 10 at offset 4 moves the tail from 14 to 29, then fills 4 to 28.
// Equal sizes move nothing.
void TagStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
    if (Refuses()) return;
    const auto at = static_cast<int64_t>(start);
    const auto size = static_cast<int64_t>(data.size());
    const auto replaced = static_cast<int64_t>(replace);
    if (size > replaced) {
        if (!MoveTail(at + replaced, at + size)) return;
    } else if (size < replaced) {
        const long length = this->length();
        if (!MoveTail(at + replaced, at + size)) return;
        // Cuts the leftover copy of the tail, and only after the move, or sound would be lost: 100
        // bytes with 30 replaced by 10 end at 80.
        truncate(length - (replaced - size));
    }
    if (failure.empty() && WriteAt(data.data(), data.size(), at)) position = at + size;
}

void TagStream::removeBlock(unsigned long start, unsigned long length) { insert(TagLib::ByteVector(), start, length); }

// A place before the start becomes 0; one past the end is kept, and readBlock gives nothing there.
void TagStream::seek(long offset, Position p) {
    const int64_t base = p == Beginning ? 0 : p == Current ? position : length();
    position = std::max<int64_t>(0, base + offset);
}

long TagStream::length() {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        Fail(errno);
        return -1;
    }
    return static_cast<long>(st.st_size);
}

void TagStream::truncate(long length) {
    if (Refuses()) return;
    while (::ftruncate(fd, length) != 0) {
        if (errno == EINTR) continue;
        Fail(errno);
        return;
    }
}

}  // namespace host
