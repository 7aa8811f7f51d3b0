#include "sound/streams/input_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "platform/system_words.h"
#include "base/errors.h"
#include "sound/streams/masked_reader.h"
#include "sound/streams/riff_stream.h"

namespace host {
namespace {

// Why a named input cannot be opened, as a sentence about that file.
std::string CannotOpen(int error) {
    switch (error) {
        case ENOENT:
            return "there is no such file";
        case EACCES:
        case EPERM:
            return "permission denied: this user may not read the file";
        default:
            return targeton::SystemWords(error);
    }
}

// The most of a stream's first bytes kept in memory: a WAV's chunks before
// its sound, and what libsndfile reads beyond them before it seeks back. A
// WAV with more before its sound is kept whole in a file instead.
constexpr size_t kMostKept = 4 << 20;

std::string TemporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// An unnamed file in `dir`: gone with its last descriptor, whatever ends the
// process. Where the file system has no unnamed files, a named one unlinked
// at once.
int UnnamedFile(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = dir + "/.targeton-input-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool WriteAll(int fd, const unsigned char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Reads up to `count` bytes, fewer only at the end of the stream; -1 on error.
ssize_t ReadFull(int fd, unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool ReadAt(int fd, unsigned char* out, size_t count, int64_t at) {
    return ::pread(fd, out, count, at) == static_cast<ssize_t>(count);
}
bool WriteAt(int fd, const unsigned char* data, size_t count, int64_t at) {
    return ::pwrite(fd, data, count, at) == static_cast<ssize_t>(count);
}

uint32_t Capped32(int64_t size) { return size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size); }

// A kept RIFF/WAVE stream: the RIFF size, and the data chunk's, which then
// runs to the end.
bool MendWave(int fd, int64_t length) {
    return MendOpenEndedWave(
        length, [fd](unsigned char* out, size_t count, int64_t at) { return ReadAt(fd, out, count, at); },
        [fd](unsigned char* data, size_t count, int64_t at) { return WriteAt(fd, data, count, at); });
}

// A kept AU stream: a data size of 0xFFFFFFFF.
bool MendAu(int fd, int64_t length) {
    unsigned char head[12];
    if (!ReadAt(fd, head, sizeof head, 0) || std::memcmp(head, ".snd", 4) != 0 || Be32(head + 8) != 0xFFFFFFFFu)
        return false;
    const int64_t offset = Be32(head + 4);
    if (offset > length) return false;
    PutBe32(head + 8, Capped32(length - offset));
    return WriteAt(fd, head + 8, 4, 8);
}

// A kept CAF stream: a data chunk of size -1, the last chunk.
bool MendCaf(int fd, int64_t length) {
    unsigned char head[8];
    if (!ReadAt(fd, head, sizeof head, 0) || std::memcmp(head, "caff", 4) != 0) return false;
    for (int64_t at = 8; at + 12 <= length;) {
        unsigned char chunk[12];
        if (!ReadAt(fd, chunk, sizeof chunk, at)) break;
        const int64_t size = static_cast<int64_t>(static_cast<uint64_t>(Be32(chunk + 4)) << 32 | Be32(chunk + 8));
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (size != -1) return false;
            const uint64_t real = static_cast<uint64_t>(length - at - 12);
            PutBe32(chunk + 4, static_cast<uint32_t>(real >> 32));
            PutBe32(chunk + 8, static_cast<uint32_t>(real));
            return WriteAt(fd, chunk + 4, 8, at + 4);
        }
        if (size < 0 || size > length) break;
        at += 12 + size;
    }
    return false;
}

}  // namespace

bool MendOpenEndedSizes(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    return MendWave(fd, st.st_size) || MendAu(fd, st.st_size) || MendCaf(fd, st.st_size);
}

InputSource::~InputSource() {
    if (metadataFd >= 0 && metadataFd != fileFd) ::close(metadataFd);
    if (fileFd >= 0) ::close(fileFd);
    if (ownsStream && streamFd >= 0) ::close(streamFd);
}

std::unique_ptr<InputSource> InputSource::Open(const std::string& name, bool again) {
    std::unique_ptr<InputSource> source(new InputSource);
    const std::string what = name == "-" ? "-: standard input" : name;
    int fd = 0;
    if (name != "-") {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw HostError(name + ": " + CannotOpen(errno));
        source->fileFd = fd;  // closed with the source, whatever it turns out to be
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) throw HostError(what + ": " + targeton::SystemWords(errno));
    if (S_ISDIR(st.st_mode)) throw HostError(what + ": is a directory, not a sound file");
    if (S_ISREG(st.st_mode) && st.st_size == 0) throw HostError(what + ": the file is empty, not a sound file");
    if (S_ISREG(st.st_mode) || ::lseek(fd, 0, SEEK_CUR) >= 0) {
        // A file given as standard input seeks like any file: read where it is.
        if (name == "-") source->fileFd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
        if (source->fileFd < 0) throw HostError(what + ": " + targeton::SystemWords(errno));
        source->metadataFd = source->fileFd;
        return source;
    }
    source->streamFd = fd;
    source->ownsStream = name != "-";
    source->fileFd = -1;

    // The header as far as the sound: read here, so that its sizes can be
    // seen (and kept for the metadata) before libsndfile reads it.
    std::vector<unsigned char>& kept = source->kept;
    const auto take = [&](size_t count) {
        const size_t before = kept.size();
        kept.resize(before + count);
        const ssize_t got = ReadFull(fd, kept.data() + before, count);
        if (got < 0) throw HostError(what + " could not be read: " + targeton::SystemWords(errno));
        kept.resize(before + static_cast<size_t>(got));
        return static_cast<size_t>(got) == count;
    };
    bool readAsItComes = false;
    if (take(12) && IsRiffWave(kept.data())) {
        const WaveStreamHead head = TakeWaveStreamHead(kept, take, kMostKept);
        readAsItComes = head.reachesSound;
        source->lengthKnown = head.lengthKnown;
        if (head.soundEnds) source->soundEnds = *head.soundEnds;
    } else if (kept.size() == 12 && std::memcmp(kept.data(), ".snd", 4) == 0) {
        const uint32_t offset = Be32(kept.data() + 4);
        if (offset >= 24 && offset <= kMostKept / 2 && take(offset - 12)) {
            source->lengthKnown = Be32(kept.data() + 8) != 0xFFFFFFFFu;
            readAsItComes = true;
        }
    }
    if (!readAsItComes || again) {
        source->KeepWhole(what);
        return source;
    }
    source->streamed = static_cast<int64_t>(kept.size());
    source->metadataFd = ::memfd_create("input header", MFD_CLOEXEC);
    if (source->metadataFd < 0 || !WriteAll(source->metadataFd, kept.data(), kept.size()))
        throw HostError(what + ": " + targeton::SystemWords(errno));
    // libsndfile reads the header without its metadata chunks, as a file's.
    const std::vector<MaskedReader::MaskedChunk> chunks = MaskedReader::MaskedChunks(
        [&kept](int64_t at, unsigned char* out, size_t count) {
            if (at < 0 || static_cast<size_t>(at) + count > kept.size()) return false;
            std::memcpy(out, kept.data() + at, count);
            return true;
        },
        static_cast<int64_t>(kept.size()));
    MaskedReader::MaskChunks(chunks, false, kept.data(), kept.size(), 0);
    return source;
}

// The bytes read so far, then the rest of the stream, into an unnamed file.
void InputSource::KeepWhole(const std::string& what) {
    const std::string dir = TemporaryDirectory();
    const auto fail = [&](const char* doing) {
        return HostError(what + " could not be " + doing + " a temporary file in " + dir + ": " +
                         targeton::SystemWords(errno));
    };
    fileFd = UnnamedFile(dir);
    if (fileFd < 0) throw fail("kept in");
    if (!WriteAll(fileFd, kept.data(), kept.size())) throw fail("kept in");
    std::vector<unsigned char>().swap(kept);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ReadFull(streamFd, buffer.data(), buffer.size());
        if (n < 0) throw HostError(what + " could not be read: " + targeton::SystemWords(errno));
        if (n == 0) break;
        if (!WriteAll(fileFd, buffer.data(), static_cast<size_t>(n))) throw fail("kept in");
    }
    if (ownsStream) ::close(streamFd);
    streamFd = -1;
    MendOpenEndedSizes(fileFd);
    if (::lseek(fileFd, 0, SEEK_SET) != 0) throw fail("read back from");
    metadataFd = fileFd;
}

SNDFILE* InputSource::OpenSound(SF_INFO& info) {
    // libsndfile closes the descriptor it is given when it cannot open it,
    // whatever it is told: it is given a copy of its own to close.
    // libsndfile is shown the file without its metadata chunks (masked_reader.h).
    if (streamFd < 0) {
        reader = std::make_unique<MaskedReader>(fileFd);
        return reader->Open(info);
    }
    static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    return sf_open_virtual(&io, SFM_READ, &info, this);
}

// A stream has no length; libsndfile takes one beyond any size a header holds.
sf_count_t InputSource::Length(void*) { return INT64_MAX / 4; }

// Back among the kept bytes, or to where the stream is; libsndfile's seeks
// forward past the sound (looking for chunks after it) fail, which it takes
// as the end of the header.
sf_count_t InputSource::Seek(sf_count_t offset, int whence, void* self) {
    auto& in = *static_cast<InputSource*>(self);
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? in.position + offset : -1;
    if (to < 0 || (to > static_cast<int64_t>(in.kept.size()) && to != in.streamed)) return -1;
    in.position = to;
    return to;
}

sf_count_t InputSource::Read(void* out, sf_count_t count, void* self) {
    auto& in = *static_cast<InputSource*>(self);
    auto* bytes = static_cast<unsigned char*>(out);
    sf_count_t done = 0;
    if (in.position < static_cast<int64_t>(in.kept.size())) {
        done = std::min<sf_count_t>(count, static_cast<int64_t>(in.kept.size()) - in.position);
        std::memcpy(bytes, in.kept.data() + in.position, static_cast<size_t>(done));
        in.position += done;
    }
    if (done == count || in.position != in.streamed) return done;
    const ssize_t got = ReadFull(in.streamFd, bytes + done, static_cast<size_t>(count - done));
    if (got <= 0) return done;
    // Kept while libsndfile may still seek back into the header.
    if (in.kept.size() == static_cast<size_t>(in.streamed) && in.kept.size() + static_cast<size_t>(got) <= kMostKept)
        in.kept.insert(in.kept.end(), bytes + done, bytes + done + got);
    in.position += got;
    in.streamed += got;
    return done + got;
}

int64_t InputSource::BytesAfterTheSound(int64_t most) {
    if (streamFd < 0 || soundEnds < 0) return 0;
    unsigned char buffer[1 << 16];
    // libsndfile reads ahead of the sound it hands on.
    int64_t after = std::max<int64_t>(0, streamed - soundEnds);
    while (after < most) {
        const ssize_t n = ReadFull(streamFd, buffer, sizeof buffer);
        if (n <= 0) break;
        after += n;
    }
    return after;
}

sf_count_t InputSource::Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t InputSource::Tell(void* self) { return static_cast<InputSource*>(self)->position; }

}  // namespace host
