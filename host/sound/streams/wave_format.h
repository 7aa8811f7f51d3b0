// What a WAVE_FORMAT_EXTENSIBLE file says of its samples beyond what
// libsndfile passes on: how many of each sample's bits are valid, and which
// speakers its channels feed. libsndfile writes every bit as valid and a
// mask of its own; an output of such an input keeps the input's.
#pragma once

#include <cstdint>
#include <optional>

#include "sound/streams/output_stream.h"

namespace host {

struct WaveExtensible {
    int validBits = 0;         // wValidBitsPerSample
    int containerBits = 0;     // wBitsPerSample
    uint32_t channelMask = 0;  // dwChannelMask
};

// The fields of the "fmt " chunk of the WAVE_FORMAT_EXTENSIBLE file open at
// `fd` (read with pread), or nothing when it is not one.
std::optional<WaveExtensible> ReadWaveExtensible(int fd);

// Sets the valid bits and the channel mask in the "fmt " chunk of an
// extensible header as libsndfile writes it (a mend for HeaderSplice).
void MendWaveExtensible(unsigned char* header, size_t size, int64_t offset, const WaveExtensible& fields);

// A splice of nothing that only mends those fields, for an output that
// carries no chunks.
HeaderSplice WaveExtensibleSplice(const WaveExtensible& fields);

// The bits of an integer PCM sample of libsndfile format `format`; 0 for
// other encodings.
inline int IntegerBits(int format) {
    switch (format & 0xFFFF) {
        case 0x0001:  // SF_FORMAT_PCM_S8
        case 0x0005:  // SF_FORMAT_PCM_U8
            return 8;
        case 0x0002:  // SF_FORMAT_PCM_16
            return 16;
        case 0x0003:  // SF_FORMAT_PCM_24
            return 24;
        case 0x0004:  // SF_FORMAT_PCM_32
            return 32;
        default:
            return 0;
    }
}

// `sample` (full scale 1.0) as a 32-bit integer whose `validBits` high bits
// hold it, rounded and clipped, the low bits zero; what libsndfile writes of
// an int sample keeps its high bits.
inline int32_t QuantisedSample(double sample, int validBits) {
    const double scale = static_cast<double>(int64_t{1} << (validBits - 1));
    double v = sample * scale;
    if (!(v == v)) v = 0;  // NaN
    const double most = scale - 1;
    v = v > most ? most : v < -scale ? -scale : v;
    const auto q = static_cast<int64_t>(__builtin_lrint(v));
    return static_cast<int32_t>(static_cast<uint32_t>(q) << (32 - validBits));
}

}  // namespace host
