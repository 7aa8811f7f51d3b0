#include "sound/metadata/riff_chunks.h"

#include <sndfile.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "base/byte_order.h"
#include "platform/system_words.h"

namespace host {

namespace {

// What the host holds in memory of one input's chunks: they go into the
// output's header whole, so a file of several gigabytes of them is named
// rather than read.
constexpr uint64_t kMostCarried = uint64_t{1} << 30;
// The largest chunk size a 32-bit field states: 0xFFFFFFFF is "unknown" (a
// header written to a pipe) and, in RF64, "see ds64".
constexpr uint64_t kLargest32 = 0xFFFFFFFEu;
// libsndfile's W64 reader keeps its place by where it stands in its header
// buffer, which grows to 100 kB at most: it steps over a chunk of more than
// this many bytes with a seek, counts from there again, and so takes the
// next chunk to start at the end of this one's bytes rather than at the
// 8-byte boundary after them. Such a chunk states a size that runs to the
// boundary (its pad bytes, zeros, within it), and the next chunk is found.
constexpr uint64_t kW64ReaderSteps = 51200;

// W64 names chunks by GUID; those of RIFF's chunks are the FOURCC followed by
// these 12 bytes (as they lie in the file).
constexpr unsigned char kW64FourccTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

bool Is(const unsigned char* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// A LIST whose subchunk sizes a reader of signed 32-bit sizes takes as
// negative (0x80000000 and more): libsndfile's parser then steps backwards
// for ever. (A last subchunk that claims a few bytes more than the list
// holds is common and harmless: readers stop at the list's end.)
bool ListHoldsTogether(const std::vector<unsigned char>& payload) {
    for (size_t at = 4; at + 8 <= payload.size();) {
        const uint64_t size = Le32(payload.data() + at + 4);
        if (size >= 0x80000000u) return false;
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return true;
}

// An id as a message shows it: printable characters as they are, others as \xNN.
std::string Shown(const std::string& id) {
    std::string shown = "'";
    for (unsigned char c : id) {
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            const char* hex = "0123456789abcdef";
            shown += {'\\', 'x', hex[c >> 4], hex[c & 15]};
        }
    }
    return shown + "'";
}

std::string Hex(const unsigned char* p, size_t n) {
    const char* hex = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) text += {hex[p[i] >> 4], hex[p[i] & 15]};
    return text;
}

// The 16 bytes of a "guid:" id, false when it is not one.
bool GuidOf(const std::string& id, unsigned char* guid) {
    if (id.size() != 5 + 32 || id.compare(0, 5, "guid:") != 0) return false;
    for (size_t i = 0; i < 16; ++i) {
        int byte = 0;
        for (char c : {id[5 + 2 * i], id[6 + 2 * i]}) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            byte = byte * 16 + digit;
        }
        guid[i] = static_cast<unsigned char>(byte);
    }
    return true;
}

// Chunks the writer makes for the new sound data: never copied from the input
// (a PEAK, or W64's peak envelope `levl`, would describe the old level).
bool WritersOwn(ChunkFamily family, const std::string& id) {
    if (family == ChunkFamily::Aiff) return id == "COMM" || id == "SSND" || id == "FVER" || id == "PEAK";
    return id == "fmt " || id == "fact" || id == "data" || id == "ds64" || id == "PEAK" || id == "levl";
}

bool Filler(const std::string& id) {
    return id == "JUNK" || id == "junk" || id == "PAD " || id == "FLLR" || id == "filr";
}

// Reads all of `count` bytes at `at`; else the reason in `error`.
bool ReadAt(const ChunkSource& source, unsigned char* out, uint64_t count, uint64_t at, std::string& error) {
    return source.read(out, count, at, error);
}

// A FOURCC is printable ASCII; other bytes where a chunk should start are not one.
bool Fourcc(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// Whether the bytes from `at` to `end` are all zero: padding a writer left
// at the end (to a sector, say), filler rather than chunks.
bool ZeroesTo(const ChunkSource& fd, uint64_t at, uint64_t end) {
    unsigned char block[4096];
    std::string error;
    while (at < end) {
        const uint64_t part = std::min<uint64_t>(sizeof block, end - at);
        if (!ReadAt(fd, block, part, at, error)) return false;
        for (uint64_t i = 0; i < part; ++i)
            if (block[i] != 0) return false;
        at += part;
    }
    return true;
}

// The container's shape, as the walk over its chunks needs it.
struct Layout {
    ChunkFamily family = ChunkFamily::Riff;
    bool w64 = false;        // GUID ids, 64-bit sizes that count the 24-byte header, 8-byte alignment
    bool bigEndian = false;  // AIFF
    uint64_t first = 12;     // where the first chunk starts
    uint64_t end = 0;        // where the container ends (the file's end where its size is not to be trusted)
    const char* container = "RIFF";
    bool sized = true;  // the container's size is stated (not a pipe's marker): a sound chunk of size 0 is empty
    std::map<std::string, uint64_t> ds64;  // RF64's sizes of chunks whose 32-bit size is 0xFFFFFFFF
    bool rf64 = false;
};

// The container's end from its size field `stated` (which counts from
// `base`): the file's end where the field is a pipe's marker or claims more
// than the file holds.
uint64_t EndOf(uint64_t stated, uint64_t base, uint64_t fileSize, bool marker) {
    if (marker || stated > fileSize || fileSize - stated < base) return fileSize;
    return base + stated;
}

std::optional<Layout> LayoutOf(const ChunkSource& fd, uint64_t fileSize) {
    unsigned char head[40] = {};
    std::string error;
    if (fileSize < 12 || !ReadAt(fd, head, std::min<uint64_t>(fileSize, sizeof head), 0, error)) return std::nullopt;
    Layout layout;
    if ((Is(head, "RIFF") || Is(head, "RF64") || Is(head, "BW64")) && Is(head + 8, "WAVE")) {
        const uint32_t stated = Le32(head + 4);
        layout.end = EndOf(stated, 8, fileSize, stated == 0 || stated == 0xFFFFFFFFu);
        layout.sized = stated != 0 && stated != 0xFFFFFFFFu;
        layout.container = Is(head, "RIFF") ? "RIFF" : "RF64";
        if (!Is(head, "RIFF") && fileSize >= 48 && Is(head + 12, "ds64") && Le32(head + 16) >= 28) {
            // The real sizes: of the whole, the data and, in its table, of any other chunk.
            const uint32_t ds64Size = Le32(head + 16);
            std::vector<unsigned char> ds64(std::min<uint64_t>(ds64Size, fileSize - 20));
            if (!ReadAt(fd, ds64.data(), ds64.size(), 20, error) || ds64.size() < 28) return layout;
            layout.rf64 = true;
            layout.sized = Le64(ds64.data()) != 0;
            layout.end = EndOf(Le64(ds64.data()), 8, fileSize, false);
            layout.ds64["data"] = Le64(ds64.data() + 8);
            const uint64_t entries = Le32(ds64.data() + 24);
            for (uint64_t i = 0; i < entries && 28 + 12 * (i + 1) <= ds64.size(); ++i) {
                const unsigned char* entry = ds64.data() + 28 + 12 * i;
                layout.ds64[std::string(reinterpret_cast<const char*>(entry), 4)] = Le64(entry + 4);
            }
        }
        return layout;
    }
    if (fileSize >= 40 && std::memcmp(head, kW64Riff, 16) == 0 && Is(head + 24, "wave") &&
        std::memcmp(head + 28, kW64FourccTail, 12) == 0) {
        layout.w64 = true;
        layout.first = 40;
        layout.container = "W64 riff";
        layout.end = EndOf(Le64(head + 16), 0, fileSize, Le64(head + 16) < 40);
        return layout;
    }
    if (Is(head, "FORM") && (Is(head + 8, "AIFF") || Is(head + 8, "AIFC"))) {
        const uint32_t stated = Be32(head + 4);
        layout.family = ChunkFamily::Aiff;
        layout.bigEndian = true;
        layout.container = "FORM";
        layout.end = EndOf(stated, 8, fileSize, stated == 0 || stated == 0xFFFFFFFFu);
        layout.sized = stated != 0 && stated != 0xFFFFFFFFu;
        return layout;
    }
    return std::nullopt;
}

std::string At(const std::string& id, uint64_t at) {
    return "the chunk " + Shown(id) + " at byte " + std::to_string(at);
}

}  // namespace

#ifndef _WIN32
std::optional<CarriedChunks> ReadCarriedChunks(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    ChunkSource source;
    source.size = static_cast<uint64_t>(st.st_size);
    source.read = [fd](unsigned char* out, uint64_t count, uint64_t at, std::string& error) {
        while (count > 0) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(count, uint64_t{1} << 30));
            const ssize_t n = ::pread(fd, out, part, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? targeton::SystemWords(errno) : "the file ends early";
                return false;
            }
            out += n;
            at += static_cast<uint64_t>(n);
            count -= static_cast<uint64_t>(n);
        }
        return true;
    };
    return ReadCarriedChunks(source);
}
#endif

std::optional<CarriedChunks> ReadCarriedChunks(const ChunkSource& fd) {
    const uint64_t fileSize = fd.size;
    const std::optional<Layout> found = LayoutOf(fd, fileSize);
    if (!found) return std::nullopt;
    const Layout& layout = *found;
    CarriedChunks carried;
    carried.family = layout.family;
    const uint64_t header = layout.w64 ? 24 : 8;
    const std::string sound = layout.w64 || layout.family == ChunkFamily::Riff ? "data" : "SSND";
    uint64_t held = 0;  // payload bytes read so far
    uint64_t at = layout.first;
    bool soundToEnd = false;  // the walk stopped at sound data that runs to the file's end
    while (at < layout.end) {
        unsigned char head[24];
        std::string error;
        if (layout.end - at < header) {
            // One byte is the pad of an odd last chunk that the container's size leaves out.
            if ((layout.end - at > 1 || layout.end != fileSize) && !ZeroesTo(fd, at, layout.end))
                carried.dropped.push_back("the " + std::to_string(layout.end - at) + " bytes at byte " +
                                          std::to_string(at) + ": too few for a chunk");
            break;
        }
        if (!ReadAt(fd, head, header, at, error)) {
            carried.dropped.push_back("the chunks from byte " + std::to_string(at) + ": " + error);
            break;
        }
        const bool guid = layout.w64 && std::memcmp(head + 4, kW64FourccTail, 12) != 0;
        if (!guid && !Fourcc(head)) {
            if (!ZeroesTo(fd, at, layout.end))
                carried.dropped.push_back("the " + std::to_string(layout.end - at) + " bytes from byte " +
                                          std::to_string(at) + ": not chunks (no chunk id where one should be)");
            break;
        }
        std::string id(reinterpret_cast<const char*>(head), 4);
        uint64_t size;  // of the payload
        if (layout.w64) {
            if (guid) id = "guid:" + Hex(head, 16);
            size = Le64(head + 16);
            if (size < 24) {
                if (ZeroesTo(fd, at, layout.end)) break;
                carried.dropped.push_back(At(id, at) +
                                          ": its size is less than its header, and what follows it "
                                          "cannot be found");
                break;
            }
            size -= 24;
        } else {
            size = layout.bigEndian ? Be32(head + 4) : Le32(head + 4);
            if (layout.rf64 && size == 0xFFFFFFFFu && layout.ds64.count(id) != 0) size = layout.ds64.at(id);
        }
        const uint64_t payloadAt = at + header;
        const uint64_t room = layout.end - payloadAt;
        if (id == sound) {
            // Sound of unknown size (a header written to a pipe), or cut short:
            // it runs to the end, and nothing after it can be found.
            if (size > room || (!layout.w64 && size == 0xFFFFFFFFu) || (size == 0 && !layout.sized)) {
                soundToEnd = true;
                break;
            }
        } else if (size > room) {
            carried.dropped.push_back(
                At(id, at) + ": its size (" + std::to_string(size) + " bytes) runs past the end of the " +
                (layout.end == fileSize ? std::string("file") : std::string(layout.container) + " chunk") +
                ", so it and anything after it are not chunks that can be read");
            break;
        } else if (!WritersOwn(layout.family, id) && !Filler(id)) {
            if (size > kMostCarried - held) {
                carried.dropped.push_back(At(id, at) + ": " + std::to_string(size) +
                                          " bytes, more than the host carries");
            } else {
                Chunk chunk{id, std::vector<unsigned char>(static_cast<size_t>(size))};
                if (ReadAt(fd, chunk.payload.data(), size, payloadAt, error)) {
                    if (layout.family == ChunkFamily::Riff) MarkBextLoudnessNotValid(chunk);
                    if (layout.family == ChunkFamily::Riff && id == "LIST" && !ListHoldsTogether(chunk.payload)) {
                        carried.dropped.push_back(At(id, at) +
                                                  ": a subchunk's size reads as negative (libsndfile's readers "
                                                  "of such a list never finish)");
                    } else {
                        held += size;
                        carried.chunks.push_back(std::move(chunk));
                    }
                } else {
                    carried.dropped.push_back(At(id, at) + ": " + error);
                }
            }
        }
        // size <= room < 2^63 here: no sum below overflows.
        at = payloadAt + size;
        at = layout.w64 ? (at + 7) / 8 * 8 : at + (size & 1);
    }
    if (!soundToEnd && layout.end < fileSize && fileSize - layout.end > 1)
        carried.dropped.push_back("the " + std::to_string(fileSize - layout.end) + " bytes after the end of the " +
                                  layout.container + " chunk (byte " + std::to_string(layout.end) + ")");
    return carried;
}

void MarkBextLoudnessNotValid(Chunk& chunk) {
    // Version (uint16) at 346; the five loudness fields (int16) at 412..421.
    constexpr size_t kVersion = 346, kLoudness = 412, kFields = 5;
    if (chunk.id != "bext" || chunk.payload.size() < kLoudness + 2 * kFields) return;
    const unsigned version = chunk.payload[kVersion] | unsigned{chunk.payload[kVersion + 1]} << 8;
    if (version < 2) return;
    for (size_t i = 0; i < kFields; ++i) {
        chunk.payload[kLoudness + 2 * i] = 0xFF;
        chunk.payload[kLoudness + 2 * i + 1] = 0x7F;
    }
}

std::optional<ChunkFamily> ChunkFamilyOf(int major) {
    switch (major & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
            return ChunkFamily::Riff;
        case SF_FORMAT_AIFF:
            return ChunkFamily::Aiff;
        default:
            return std::nullopt;
    }
}

// Where libsndfile's header puts its sound data chunk: each walk needs the
// chunk headers before it whole in `header`; -1 where they are not.
int64_t SoundChunkIn(int major, const unsigned char* header, size_t size) {
    const uint64_t end = size;
    if (major == SF_FORMAT_W64) {
        if (end < 40 || std::memcmp(header, kW64Riff, 16) != 0) return -1;
        for (uint64_t at = 40; end - at >= 24;) {
            if (Is(header + at, "data") && std::memcmp(header + at + 4, kW64FourccTail, 12) == 0)
                return static_cast<int64_t>(at);
            const uint64_t chunk = Le64(header + at + 16);
            if (chunk < 24 || chunk > end - at) return -1;
            at = (at + chunk + 7) / 8 * 8;
            if (at > end) return -1;
        }
        return -1;
    }
    const bool aiff = major == SF_FORMAT_AIFF;
    if (end < 12) return -1;
    if (aiff ? !Is(header, "FORM") : !(Is(header, "RIFF") || Is(header, "RF64") || Is(header, "BW64"))) return -1;
    for (uint64_t at = 12; end - at >= 8;) {
        if (Is(header + at, aiff ? "SSND" : "data")) return static_cast<int64_t>(at);
        const uint64_t chunk = aiff ? Be32(header + at + 4) : Le32(header + at + 4);
        if (chunk > end - at - 8) return -1;
        at += 8 + chunk + (chunk & 1);
        if (at > end) return -1;
    }
    return -1;
}

namespace {

// Adds `spliced` to a 32-bit container size; a pipe's marker stays, and a sum
// beyond 32 bits says "unknown" rather than a wrong size.
void Grow32(unsigned char* field, bool bigEndian, int64_t spliced) {
    const uint64_t size = bigEndian ? Be32(field) : Le32(field);
    if (size == 0 || size == 0xFFFFFFFFu) return;
    const auto grown = static_cast<uint32_t>(std::min<uint64_t>(size + static_cast<uint64_t>(spliced), 0xFFFFFFFFu));
    bigEndian ? PutBe32(field, grown) : PutLe32(field, grown);
}

void MendSizes(int major, unsigned char* data, size_t size, int64_t offset, int64_t spliced) {
    // The field at `at` of `width` bytes, where this write holds it whole.
    auto field = [&](int64_t at, int64_t width) -> unsigned char* {
        if (at < offset || at + width > offset + static_cast<int64_t>(size)) return nullptr;
        return data + (at - offset);
    };
    if (major == SF_FORMAT_W64) {
        if (unsigned char* riff = field(16, 8)) PutLe64(riff, Le64(riff) + static_cast<uint64_t>(spliced));
        return;
    }
    if (major == SF_FORMAT_AIFF) {
        if (unsigned char* form = field(4, 4)) Grow32(form, true, spliced);
        return;
    }
    // An RF64 writer may write a plain RIFF where the file turned out small.
    const unsigned char* magic = field(0, 4);
    const bool rf64 = magic ? !Is(magic, "RIFF") : major == SF_FORMAT_RF64;
    if (!rf64) {
        if (unsigned char* riff = field(4, 4)) Grow32(riff, false, spliced);
        return;
    }
    const unsigned char* ds64 = field(12, 4);
    if (ds64 && !Is(ds64, "ds64")) return;
    if (unsigned char* riff = field(20, 8)) {
        const uint64_t stated = Le64(riff);
        if (stated != 0 && stated != ~uint64_t{0}) PutLe64(riff, stated + static_cast<uint64_t>(spliced));
    }
}

std::string Too(const Chunk& chunk, const char* why) {
    return "the chunk " + Shown(chunk.id) + " (" + std::to_string(chunk.payload.size()) + " bytes): " + why;
}

}  // namespace

HeaderSplice SpliceFor(int major, const std::vector<Chunk>& chunks, std::vector<std::string>& notCarried,
                       std::vector<const Chunk*>* spliced, std::vector<std::string>* widened) {
    major &= SF_FORMAT_TYPEMASK;
    if (!ChunkFamilyOf(major)) {
        for (const Chunk& chunk : chunks) notCarried.push_back(Too(chunk, "the output's container holds no chunks"));
        return {};
    }
    const bool w64 = major == SF_FORMAT_W64, aiff = major == SF_FORMAT_AIFF;
    // WAV and AIFF state the whole container's size in 32 bits too.
    const bool whole32 = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || aiff;
    const char* name = w64 ? "W64" : aiff ? "AIFF" : major == SF_FORMAT_RF64 ? "RF64" : "WAV";
    HeaderSplice splice;
    std::vector<unsigned char>& bytes = splice.bytes;
    for (const Chunk& chunk : chunks) {
        const uint64_t size = chunk.payload.size();
        unsigned char guid[16];
        if (w64) {
            if (chunk.id.size() == 4) {
                std::memcpy(guid, chunk.id.data(), 4);
                std::memcpy(guid + 4, kW64FourccTail, 12);
            } else if (!GuidOf(chunk.id, guid)) {
                notCarried.push_back(Too(chunk, "not a chunk id"));
                continue;
            }
        } else if (chunk.id.size() != 4) {
            notCarried.push_back(Too(
                chunk, GuidOf(chunk.id, guid) ? "a W64 chunk with no FOURCC, which only W64 holds" : "not a chunk id"));
            continue;
        }
        if (w64 && size == 0) {
            notCarried.push_back(Too(chunk, "empty, which W64 readers (ffmpeg's) refuse"));
            continue;
        }
        if (major == SF_FORMAT_RF64 && size % 2 != 0) {
            notCarried.push_back(
                Too(chunk, "of odd size, which libsndfile's RF64 reader misreads (it skips no pad byte)"));
            continue;
        }
        const uint64_t padded = w64 ? (24 + size + 7) / 8 * 8 : 8 + size + (size & 1);
        if (!w64 && (size > kLargest32 || (whole32 && padded > kLargest32 - 4 - bytes.size()))) {
            notCarried.push_back(Too(chunk, (std::string("too large for a ") + name + " chunk").c_str()));
            continue;
        }
        const size_t at = bytes.size();
        bytes.resize(at + static_cast<size_t>(padded), 0);
        unsigned char* out = bytes.data() + at;
        if (w64) {
            const bool widen = size > kW64ReaderSteps && (24 + size) % 8 != 0;
            if (widen && widened)
                widened->push_back(Too(chunk, ("with " + std::to_string(padded - 24 - size) +
                                               " zero bytes after it within its size, where libsndfile finds the next "
                                               "chunk after a W64 chunk this large")
                                                  .c_str()));
            std::memcpy(out, guid, 16);
            PutLe64(out + 16, widen ? padded : 24 + size);
            out += 24;
        } else {
            std::memcpy(out, chunk.id.data(), 4);
            aiff ? PutBe32(out + 4, static_cast<uint32_t>(size)) : PutLe32(out + 4, static_cast<uint32_t>(size));
            out += 8;
        }
        if (size > 0) std::memcpy(out, chunk.payload.data(), static_cast<size_t>(size));
        if (spliced) spliced->push_back(&chunk);
    }
    if (bytes.empty()) return {};
    splice.locate = [major](const unsigned char* header, size_t size) { return SoundChunkIn(major, header, size); };
    splice.mend = [major](unsigned char* data, size_t size, int64_t offset, int64_t spliced) {
        MendSizes(major, data, size, offset, spliced);
    };
    return splice;
}

std::string ChunkName(const Chunk& chunk) {
    std::string id = chunk.id;
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (chunk.id == "LIST" && chunk.payload.size() >= 4)
        id += "/" + std::string(chunk.payload.begin(), chunk.payload.begin() + 4);
    return id;
}

HeaderSplice W64ExtensibleSplice(HeaderSplice chunks, int format, uint32_t channelMask) {
    // W64: the RIFF GUID and size (24 bytes), the WAVE GUID (16), then
    // libsndfile's format chunk: its GUID, its size (24 + 16) and WAVEFORMATEX.
    constexpr int64_t kFormatAt = 40, kFormatBody = kFormatAt + 24, kFormatEnd = kFormatBody + 16;
    const int subtype = format & SF_FORMAT_SUBMASK;
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    const int bits = subtype == SF_FORMAT_PCM_16   ? 16
                     : subtype == SF_FORMAT_PCM_24 ? 24
                     : subtype == SF_FORMAT_DOUBLE ? 64
                     : subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8 ? 8
                                                   : 32;
    std::vector<unsigned char> bytes(kW64FormatExtension, 0);
    bytes[0] = 22;  // cbSize
    bytes[2] = static_cast<unsigned char>(bits);
    for (int i = 0; i < 4; ++i) bytes[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(channelMask >> (8 * i));
    // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the format tag, then
    // 0000-0010-8000-00AA00389B71.
    static const unsigned char kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    bytes[8] = floating ? 3 : 1;
    std::memcpy(bytes.data() + 10, kTail, sizeof kTail);
    bytes.insert(bytes.end(), chunks.bytes.begin(), chunks.bytes.end());
    HeaderSplice splice;
    splice.bytes = std::move(bytes);
    splice.locate = [](const unsigned char* header, size_t size) -> int64_t {
        if (size < static_cast<size_t>(kFormatEnd) || !Is(header + kFormatAt, "fmt ") ||
            std::memcmp(header + kFormatAt + 4, kW64FourccTail, 12) != 0 || Le64(header + kFormatAt + 16) != 40)
            return -1;
        return kFormatEnd;
    };
    splice.mend = [](unsigned char* data, size_t size, int64_t offset, int64_t spliced) {
        MendSizes(SF_FORMAT_W64, data, size, offset, spliced);
        const auto field = [&](int64_t at, int64_t width) -> unsigned char* {
            if (at < offset || at + width > offset + static_cast<int64_t>(size)) return nullptr;
            return data + (at - offset);
        };
        if (unsigned char* length = field(kFormatAt + 16, 8))
            PutLe64(length, 40 + static_cast<uint64_t>(kW64FormatExtension));
        if (unsigned char* tag = field(kFormatBody, 2)) {
            tag[0] = 0xFE;
            tag[1] = 0xFF;
        }
    };
    return splice;
}

}  // namespace host
