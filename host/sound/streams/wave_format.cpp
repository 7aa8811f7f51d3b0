/*
 * Reads the sample fields of an extensible WAV straight from its descriptor, and patches them into
 * a header that an encoder has already laid out in memory. The values travel in a WaveExtensible:
 * the reader fills it from the input, and the splice keeps a copy that its mend applies to the
 * output's header writes. Both sides walk the RIFF chunks to find "fmt ", one through the file and
 * the other within a single buffer.
 */
#include "sound/streams/wave_format.h"

#include <unistd.h>

#include <cstring>

#include "base/byte_order.h"

namespace host {
namespace {

constexpr uint16_t kExtensible = 0xFFFE;

// Where the payload of the "fmt " chunk starts in a RIFF/WAVE header held in
// memory, or 0.
size_t FormatChunkIn(const unsigned char* header, size_t size) {
    if (size < 12 || (std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return 0;
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t chunk = Le32(header + at + 4);
        if (std::memcmp(header + at, "fmt ", 4) == 0) return at + 8;
        // A chunk claiming more than the whole buffer ends the walk, which also keeps `at` from
        // running far past it.
        if (chunk > size) return 0;
        at += 8 + static_cast<size_t>(chunk) + (chunk & 1);
    }
    return 0;
}

}  // namespace

std::optional<WaveExtensible> ReadWaveExtensible(int fd) {
    unsigned char head[12];
    // pread leaves the descriptor's position alone, so a later reader still starts where it would
    // have; on a pipe it fails and the result is nothing.
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // The chunks up to "fmt ", which comes before the sound data.
    for (int64_t at = 12;;) {
        unsigned char chunk[8];
        if (::pread(fd, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk)) return std::nullopt;
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) return std::nullopt;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char format[40];
            // 40 bytes are the 18 of the basic format with its extension size, then the 22 of the
            // extension.
            if (size < sizeof format ||
                ::pread(fd, format, sizeof format, at + 8) != static_cast<ssize_t>(sizeof format))
                return std::nullopt;
            if (Le16(format) != kExtensible || Le16(format + 16) < 22) return std::nullopt;
            WaveExtensible fields;
            fields.containerBits = Le16(format + 14);
            fields.validBits = Le16(format + 18);
            fields.channelMask = Le32(format + 20);
            // A count outside 1 to the container's width is taken as full width: 0 or 30 in a
            // 24-bit container becomes 24.
            if (fields.validBits < 1 || fields.validBits > fields.containerBits)
                fields.validBits = fields.containerBits;
            return fields;
        }
        // Chunks start on even offsets, so an odd size has a pad byte: size 5 advances 8 + 5 + 1 =
        // 14.
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
}

void MendWaveExtensible(unsigned char* header, size_t size, int64_t offset, const WaveExtensible& fields) {
    // Only a write from the file's start holds the RIFF header that the chunk walk needs.
    if (offset != 0) return;
    const size_t format = FormatChunkIn(header, size);
    // The mask ends 24 bytes into the payload, so a shorter header is left untouched.
    if (format == 0 || format + 24 > size || Le16(header + format) != kExtensible) return;
    const auto valid = static_cast<uint16_t>(fields.validBits);
    header[format + 18] = static_cast<unsigned char>(valid);
    header[format + 19] = static_cast<unsigned char>(valid >> 8);
    for (int i = 0; i < 4; ++i) header[format + 20 + i] = static_cast<unsigned char>(fields.channelMask >> (8 * i));
}

HeaderSplice WaveExtensibleSplice(const WaveExtensible& fields) {
    // With no bytes to insert, the encoder's offsets stay as they are; the place only marks which
    // writes are mended, so rewrites of the header are and sound after it is not.
    HeaderSplice splice;
    // Nothing goes in; the place is the end of the header's first write.
    splice.locate = [](const unsigned char*, size_t size) { return static_cast<int64_t>(size); };
    splice.mend = [fields](unsigned char* data, size_t size, int64_t offset, int64_t) {
        MendWaveExtensible(data, size, offset, fields);
    };
    return splice;
}

}  // namespace host
