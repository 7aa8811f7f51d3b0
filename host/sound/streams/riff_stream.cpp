#include "sound/streams/riff_stream.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace host {
namespace {

uint32_t Capped32(int64_t size) { return size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size); }

}  // namespace

bool OpenEnded32(uint32_t size) { return size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFF000u; }

bool IsRiffWave(const unsigned char* head) {
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

WaveStreamHead TakeWaveStreamHead(std::vector<unsigned char>& kept, const std::function<bool(uint64_t count)>& take,
                                  size_t mostKept) {
    WaveStreamHead head;
    if (OpenEnded32(Le32(kept.data() + 4))) PutLe32(kept.data() + 4, 0xFFFFFFFFu);
    while (kept.size() <= mostKept / 2 && take(8)) {
        unsigned char* chunk = kept.data() + kept.size() - 8;
        const uint32_t size = Le32(chunk + 4);
        const uint64_t padded = uint64_t{size} + (size & 1);  // and its pad byte
        if (std::memcmp(chunk, "data", 4) == 0) {
            const uint32_t riff = Le32(kept.data() + 4);
            if (OpenEnded32(size) && riff != 0xFFFFFFFFu && uint64_t{riff} + 8 > kept.size()) {
                // A stated RIFF size says where a stream whose data runs "to
                // the end" ends, as in a file: a stream cut short of it is
                // refused as such a file is, not read to wherever it stops.
                PutLe32(chunk + 4, Capped32(int64_t{riff} + 8 - static_cast<int64_t>(kept.size())));
                head.soundEnds = int64_t{riff} + 8;
            } else if (OpenEnded32(size)) {
                PutLe32(chunk + 4, 0xFFFFFFFFu);
                head.lengthKnown = false;
            } else {
                head.soundEnds = static_cast<int64_t>(kept.size() + padded);
            }
            head.reachesSound = true;
            break;
        }
        if (padded > mostKept / 2 || !take(padded)) break;
    }
    return head;
}

bool MendOpenEndedWave(int64_t length, const BytesAt& read, const BytesAt& write) {
    unsigned char head[12];
    if (length < 12 || !read(head, sizeof head, 0) || !IsRiffWave(head)) return false;
    bool mended = false;
    // A stated RIFF size says where the form ends, as a stream read as it
    // comes takes it (TakeWaveStreamHead): data "to the end" runs to there.
    int64_t ends = length;
    if (OpenEnded32(Le32(head + 4))) {
        PutLe32(head + 4, Capped32(length - 8));
        mended = write(head + 4, 4, 4);
    } else {
        ends = std::min<int64_t>(length, int64_t{Le32(head + 4)} + 8);
    }
    for (int64_t at = 12; at + 8 <= length;) {
        unsigned char chunk[8];
        if (!read(chunk, sizeof chunk, at)) break;
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (OpenEnded32(size)) {
                // (A RIFF size that ends before the data bounds nothing, as in a stream.)
                const int64_t end = ends > at + 8 ? ends : length;
                PutLe32(chunk + 4, Capped32(end - at - 8));
                mended = write(chunk + 4, 4, at + 4) || mended;
            }
            break;
        }
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return mended;
}

}  // namespace host
