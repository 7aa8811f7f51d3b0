// The RIFF/WAVE header of a stream, as programs that cannot seek back write
// it into a pipe: its sizes "to the end" (0, 0xFFFFFFFF or 0x7FFFF000). Both
// hosts read such a stream's header as it comes, up to its sound, and mend
// the sizes of a stream kept whole; byte work only, over callers' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace host {

// Whether a 32-bit RIFF size says "to the end".
bool OpenEnded32(uint32_t size);

// Whether the 12 bytes at `head` begin a RIFF/WAVE file.
bool IsRiffWave(const unsigned char* head);

// A stream's header taken as far as its sound.
struct WaveStreamHead {
    bool reachesSound = false;         // the data chunk's header was reached
    bool lengthKnown = true;           // false: its data size says "to the end"
    std::optional<int64_t> soundEnds;  // where a stated sound ends (with its pad byte)
};

// Walks the chunks of a RIFF/WAVE stream whose first 12 bytes are in `kept`,
// through `take` (which appends the stream's next `count` bytes to `kept`,
// false where it ended first) as far as the data chunk's header, keeping no
// more than about `mostKept` bytes. Open-ended RIFF and data sizes are marked
// 0xFFFFFFFF in `kept`.
WaveStreamHead TakeWaveStreamHead(std::vector<unsigned char>& kept, const std::function<bool(uint64_t count)>& take,
                                  size_t mostKept);

// Reads or writes exactly `count` bytes at `at`: false where that fails.
using BytesAt = std::function<bool(unsigned char* bytes, size_t count, int64_t at)>;

// A RIFF/WAVE stream kept whole (`length` bytes): its open-ended RIFF and
// data sizes made the sizes it has (at most what 32 bits hold), the data
// chunk then running to the end. Whether anything was changed.
bool MendOpenEndedWave(int64_t length, const BytesAt& read, const BytesAt& write);

}  // namespace host

namespace host {

// The valid bits an extensible output's header gives, from its input's and
// the output's bits per sample: at most the output's for integers, every bit
// of a float. The output's samples are quantised to them where fewer.
inline int ExtensibleValidBits(int inputValidBits, int outputBits, bool integer) {
    return integer ? (inputValidBits < outputBits ? inputValidBits : outputBits) : outputBits;
}

}  // namespace host
