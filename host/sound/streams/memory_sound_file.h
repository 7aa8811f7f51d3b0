// A growing byte buffer as a file for libsndfile's virtual I/O: sound files
// written and read in memory (the sample path's self-check, the fuzzers).
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace host {

struct MemorySoundFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;

    // libsndfile over the buffer, from its start; the buffer outlives it.
    SNDFILE* Open(int mode, SF_INFO& info) {
        static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
        position = 0;
        return sf_open_virtual(&io, mode, &info, this);
    }

private:
    static MemorySoundFile& Of(void* self) { return *static_cast<MemorySoundFile*>(self); }
    static sf_count_t Length(void* self) { return static_cast<sf_count_t>(Of(self).bytes.size()); }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        MemorySoundFile& f = Of(self);
        const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? Length(self) : 0;
        if (base + offset < 0) return -1;
        f.position = base + offset;
        return f.position;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* self) {
        MemorySoundFile& f = Of(self);
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, Length(self) - f.position));
        if (n > 0) std::memcpy(out, f.bytes.data() + f.position, static_cast<size_t>(n));
        f.position += n;
        return n;
    }
    static sf_count_t Write(const void* in, sf_count_t count, void* self) {
        MemorySoundFile& f = Of(self);
        const auto end = static_cast<size_t>(f.position + count);
        if (end > f.bytes.size()) f.bytes.resize(end);
        std::memcpy(f.bytes.data() + f.position, in, static_cast<size_t>(count));
        f.position += count;
        return count;
    }
    static sf_count_t Tell(void* self) { return Of(self).position; }
};

}  // namespace host
