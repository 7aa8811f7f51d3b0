#include "sound/streams/masked_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/byte_order.h"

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

std::vector<int64_t> MaskedReader::MaskedIds(const std::function<bool(int64_t, unsigned char*, size_t)>& read,
                                             int64_t length) {
    std::vector<int64_t> ids;
    unsigned char h[40];
    if (!read(0, h, 12)) return ids;
    const bool riff = !std::memcmp(h, "RIFF", 4) || !std::memcmp(h, "RF64", 4) || !std::memcmp(h, "BW64", 4);
    const bool aiff = !std::memcmp(h, "FORM", 4) && (!std::memcmp(h + 8, "AIFF", 4) || !std::memcmp(h + 8, "AIFC", 4));
    const bool w64 = !std::memcmp(h, "riff", 4) && read(0, h, 40) && !std::memcmp(h + 24, "wave", 4);
    if (!riff && !aiff && !w64) return ids;
    uint64_t ds64Data = 0;
    const size_t header = w64 ? 24 : 8;
    // A few thousand chunks at most: a file of more is not one to mask.
    for (uint64_t at = w64 ? 40 : 12; ids.size() < 4096;) {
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
        if (fourcc && !DescribesTheSound(chunk, aiff) && std::memcmp(chunk, "JUNK", 4) != 0 &&
            std::memcmp(chunk, "junk", 4) != 0)
            ids.push_back(static_cast<int64_t>(at));
        const uint64_t next = at + header + bytes;
        if (next < at || next > static_cast<uint64_t>(length)) break;
        at = w64 ? (next + 7) / 8 * 8 : next + (bytes & 1);
    }
    return ids;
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
    masked = MaskedIds([fd](int64_t at, unsigned char* out,
                            size_t count) { return ::pread(fd, out, count, at) == static_cast<ssize_t>(count); },
                       length);
}

SNDFILE* MaskedReader::Open(SF_INFO& info) {
    static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    position = 0;
    return sf_open_virtual(&io, SFM_READ, &info, this);
}

void MaskedReader::MaskIds(const std::vector<int64_t>& ids, bool w64, unsigned char* bytes, size_t count, int64_t at) {
    const char* filler = w64 ? "junk" : "JUNK";  // W64's junk GUID is "junk" and the FOURCC tail
    for (auto id = std::lower_bound(ids.begin(), ids.end(), at - 3); id != ids.end(); ++id) {
        if (*id >= at + static_cast<int64_t>(count)) break;
        for (int64_t i = 0; i < 4; ++i) {
            const int64_t where = *id + i - at;
            if (where >= 0 && where < static_cast<int64_t>(count)) bytes[where] = static_cast<unsigned char>(filler[i]);
        }
    }
}

void MaskedReader::Mask(unsigned char* bytes, size_t count, int64_t at) const {
    MaskIds(masked, w64, bytes, count, at);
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
