#include "sound/streams/masked_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "sound/streams/riff_stream.h"

namespace host {
namespace {

// The chunks libsndfile needs to read the sound.
bool DescribesTheSound(const unsigned char* id, bool aiff) {
    static const char* const kRiff[] = {"fmt ", "fact", "data", "ds64"};
    static const char* const kAiff[] = {"COMM", "SSND", "FVER"};
    if (aiff)
        return std::any_of(std::begin(kAiff), std::end(kAiff), [&](const char* k) { return !std::memcmp(id, k, 4); });
    return std::any_of(std::begin(kRiff), std::end(kRiff), [&](const char* k) { return !std::memcmp(id, k, 4); });
}

// W64's FOURCC-form GUIDs end in these 12 bytes.
constexpr unsigned char kW64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

}  // namespace

std::vector<MaskedReader::MaskedChunk> MaskedReader::MaskedChunks(
    const std::function<bool(int64_t, unsigned char*, size_t)>& read, int64_t length) {
    std::vector<MaskedChunk> masked;
    unsigned char h[40];
    if (!read(0, h, 12)) return masked;
    const bool rf64 = !std::memcmp(h, "RF64", 4) || !std::memcmp(h, "BW64", 4);
    const bool riff = !std::memcmp(h, "RIFF", 4) || rf64;
    const bool aiff = !std::memcmp(h, "FORM", 4) && (!std::memcmp(h + 8, "AIFF", 4) || !std::memcmp(h + 8, "AIFC", 4));
    const bool w64 = !std::memcmp(h, "riff", 4) && read(0, h, 40) && !std::memcmp(h + 24, "wave", 4);
    if (!riff && !aiff && !w64) return masked;
    uint64_t ds64Data = 0;
    const size_t header = w64 ? 24 : 8;
    // Where the form its header states ends: chunks after it (a second file
    // after the first) are none of this file's, its sound's chunks among
    // them too, which libsndfile would otherwise take for the sound.
    uint64_t form = static_cast<uint64_t>(length);
    const uint64_t stated = w64 ? Le64(h + 16) : uint64_t{aiff ? Be32(h + 4) : Le32(h + 4)} + 8;
    if (!rf64 && stated > 12 && stated < form && (w64 || !OpenEnded32(aiff ? Be32(h + 4) : Le32(h + 4)))) form = stated;
    // A few thousand chunks at most: a file of more is not one to mask.
    for (uint64_t at = w64 ? 40 : 12; masked.size() < 4096;) {
        unsigned char chunk[24];
        if (at + header > static_cast<uint64_t>(length) || !read(static_cast<int64_t>(at), chunk, header)) break;
        uint64_t bytes;  // the payload's
        if (w64) {
            const uint64_t whole = Le64(chunk + 16);
            if (whole < 24) break;
            bytes = whole - 24;
        } else {
            bytes = aiff ? Be32(chunk + 4) : Le32(chunk + 4);
        }
        const bool fourcc = !w64 || !std::memcmp(chunk + 4, kW64Tail, 12);
        unsigned char sizes[16];
        if (!w64 && !std::memcmp(chunk, "ds64", 4) && read(static_cast<int64_t>(at + 8), sizes, 16))
            ds64Data = Le64(sizes + 8);
        if (!w64 && !std::memcmp(chunk, "data", 4) && bytes == 0xFFFFFFFFu && ds64Data > 0) bytes = ds64Data;
        const bool filler = fourcc && (at >= form || !DescribesTheSound(chunk, aiff)) &&
                            std::memcmp(chunk, "JUNK", 4) != 0 && std::memcmp(chunk, "junk", 4) != 0;
        const uint64_t next = at + header + bytes;
        const bool ends = next >= at && next <= static_cast<uint64_t>(length);
        const uint64_t padded = w64 ? (next + 7) / 8 * 8 : next + (bytes & 1);
        // The pad within the filler's size, where the file holds the pad (a
        // W64 size counts its header, a RIFF size only the payload).
        const bool padShown = ends && (w64 || rf64) && padded != next && padded <= static_cast<uint64_t>(length);
        if (filler) masked.push_back({static_cast<int64_t>(at), padShown ? padded - at - (w64 ? 0 : header) : 0});
        if (!ends) break;
        at = padded;
    }
    return masked;
}

// The ID3v2.4 tags with a footer in front of an MP3's sound, each shown as
// one without a footer whose size takes it in: libsndfile steps over such a
// tag to its footer and takes the file for none it reads.
static std::vector<std::pair<int64_t, std::array<unsigned char, 10>>> FooterlessId3Headers(int fd, int64_t length) {
    std::vector<std::pair<int64_t, std::array<unsigned char, 10>>> shown;
    std::array<unsigned char, 10> h{};
    for (int64_t at = 0; shown.size() < 64 && length - at >= 10 && ::pread(fd, h.data(), 10, at) == 10;) {
        if (std::memcmp(h.data(), "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || ((h[6] | h[7] | h[8] | h[9]) & 0x80)) break;
        const int64_t size = int64_t{h[6]} << 21 | int64_t{h[7]} << 14 | int64_t{h[8]} << 7 | h[9];
        const bool footer = h[3] == 4 && (h[5] & 0x10);
        if (footer && size + 10 < (int64_t{1} << 28)) {
            h[5] = static_cast<unsigned char>(h[5] & ~0x10);
            for (int i = 0; i < 4; ++i) h[6 + i] = static_cast<unsigned char>(((size + 10) >> (21 - 7 * i)) & 0x7F);
            shown.emplace_back(at, h);
        }
        at += 10 + size + (footer ? 10 : 0);
    }
    return shown;
}

MaskedReader::MaskedReader(int fd) : fd(fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0) length = st.st_size;
    id3Headers = FooterlessId3Headers(fd, length);
    unsigned char magic[4];
    w64 = ::pread(fd, magic, 4, 0) == 4 && !std::memcmp(magic, "riff", 4);
    masked = MaskedChunks([fd](int64_t at, unsigned char* out,
                               size_t count) { return ::pread(fd, out, count, at) == static_cast<ssize_t>(count); },
                          length);
}

SNDFILE* MaskedReader::Open(SF_INFO& info) {
    static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    position = 0;
    return sf_open_virtual(&io, SFM_READ, &info, this);
}

void MaskedReader::MaskChunks(const std::vector<MaskedChunk>& chunks, bool w64, unsigned char* bytes, size_t count,
                              int64_t at) {
    const char* filler = w64 ? "junk" : "JUNK";  // W64's junk GUID is "junk" and the FOURCC tail
    // Overwrites the file's bytes from `from` with `shown`, where `bytes` holds them.
    const auto show = [&](int64_t from, const unsigned char* shown, int64_t length) {
        for (int64_t i = 0; i < length; ++i) {
            const int64_t where = from + i - at;
            if (where >= 0 && where < static_cast<int64_t>(count)) bytes[where] = shown[i];
        }
    };
    // A chunk's id and size end within 24 bytes of its start.
    const auto first = std::lower_bound(chunks.begin(), chunks.end(), at - 23,
                                        [](const MaskedChunk& c, int64_t offset) { return c.at < offset; });
    for (auto chunk = first; chunk != chunks.end(); ++chunk) {
        if (chunk->at >= at + static_cast<int64_t>(count)) break;
        show(chunk->at, reinterpret_cast<const unsigned char*>(filler), 4);
        if (chunk->shownSize == 0) continue;
        unsigned char size[8];
        for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(chunk->shownSize >> (8 * i));
        if (w64)
            show(chunk->at + 16, size, 8);
        else
            show(chunk->at + 4, size, 4);
    }
}

void MaskedReader::Mask(unsigned char* bytes, size_t count, int64_t at) const {
    MaskChunks(masked, w64, bytes, count, at);
}

sf_count_t MaskedReader::Length(void* self) { return static_cast<MaskedReader*>(self)->length; }

sf_count_t MaskedReader::Seek(sf_count_t offset, int whence, void* self) {
    auto& r = *static_cast<MaskedReader*>(self);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r.position : r.length;
    if (base + offset < 0) return -1;
    r.position = base + offset;
    return r.position;
}

sf_count_t MaskedReader::Read(void* out, sf_count_t count, void* self) {
    auto& r = *static_cast<MaskedReader*>(self);
    auto* bytes = static_cast<unsigned char*>(out);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(r.fd, bytes + done, static_cast<size_t>(count - done), r.position + done);
        if (n <= 0) break;
        done += n;
    }
    r.Mask(bytes, static_cast<size_t>(done), r.position);
    for (const auto& [at, header] : r.id3Headers)
        for (int64_t i = 0; i < 10; ++i)
            if (at + i >= r.position && at + i < r.position + done) bytes[at + i - r.position] = header[i];
    r.position += done;
    return done;
}

sf_count_t MaskedReader::Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t MaskedReader::Tell(void* self) { return static_cast<MaskedReader*>(self)->position; }

}  // namespace host
