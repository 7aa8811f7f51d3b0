#include "sound/metadata/id3_layouts.h"

#include <cstddef>
#include <cstring>

namespace host {
namespace {

// A 28-bit size in four bytes of seven bits each; -1 where a byte has its
// top bit set.
int64_t Synchsafe(const unsigned char* p) {
    int64_t size = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) return -1;
        size = size << 7 | p[i];
    }
    return size;
}

void PutSynchsafe(unsigned char* p, uint64_t size) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((size >> (21 - 7 * i)) & 0x7F);
}

uint32_t Be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Unsynchronisation undone: every FF 00 becomes FF.
std::vector<unsigned char> Resynchronised(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        out.push_back(data[i]);
        if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0) ++i;
    }
    return out;
}

bool FrameId(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

// Takes the group identity byte out of the frame at `at` (the last one in
// `frames`), its flag cleared: TagLib 1.13 reads it as the frame's first
// byte. A group means nothing without the tag's GRID frames, which no
// output keeps apart. False where the frame has none.
bool WithoutGroup(std::vector<unsigned char>& frames, size_t at, unsigned version) {
    unsigned char* h = frames.data() + at;
    const unsigned flag = version == 4 ? 0x40 : 0x20;
    if (!(h[9] & flag)) return false;
    // 2.3: after a decompressed size (and an encryption method, never here);
    // 2.4: first.
    const size_t group = at + 10 + (version == 3 && (h[9] & 0x80) ? 4 : 0);
    const bool unsync = version == 4 && (h[9] & 0x02);
    size_t count = unsync && group + 1 < frames.size() && frames[group] == 0xFF && frames[group + 1] == 0 ? 2 : 1;
    if (group + count > frames.size()) return false;
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(group),
                 frames.begin() + static_cast<std::ptrdiff_t>(group + count));
    h = frames.data() + at;
    h[9] = static_cast<unsigned char>(h[9] & ~flag);
    const uint64_t size = (version == 4 ? static_cast<uint64_t>(Synchsafe(h + 4)) : uint64_t{Be32(h + 4)}) - count;
    if (version == 4) {
        PutSynchsafe(h + 4, size);
    } else {
        for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<unsigned char>(size >> (24 - 8 * i));
    }
    return true;
}

}  // namespace

uint64_t Id3TagLength(const unsigned char* header) {
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] < 2 || header[3] > 4 || header[4] == 0xFF) return 0;
    const int64_t size = Synchsafe(header + 6);
    if (size < 0) return 0;
    const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
    return 10 + static_cast<uint64_t>(size) + (footer ? 10 : 0);
}

uint64_t AppendedId3End(const unsigned char* tail, size_t count, uint64_t size) {
    const uint64_t first = size - count;  // the file offset of tail[0]
    const auto at = [&](uint64_t offset) { return tail + (offset - first); };
    uint64_t end = size;
    if (count >= 128 && std::memcmp(at(size - 128), "TAG", 3) == 0) end -= 128;
    if (end - first >= 10 && std::memcmp(at(end - 10), "3DI", 3) == 0) return end;
    if (end - first >= 32 && std::memcmp(at(end - 32), "APETAGEX", 8) == 0) {
        const unsigned char* footer = at(end - 32);
        const uint64_t tagSize = uint64_t{footer[12]} | uint64_t{footer[13]} << 8 | uint64_t{footer[14]} << 16 |
                                 uint64_t{footer[15]} << 24;
        const uint64_t whole = tagSize + ((footer[23] & 0x80) ? 32 : 0);
        if (whole <= end) return end - whole;
    }
    return end;
}

Id3ForTagLib Id3AsTagLibReadsIt(const std::vector<unsigned char>& tag) {
    Id3ForTagLib result{tag, {}};
    if (tag.size() < 10 || Id3TagLength(tag.data()) == 0) return result;
    const unsigned version = tag[3];
    unsigned flags = tag[5];
    const uint64_t size = static_cast<uint64_t>(Synchsafe(tag.data() + 6));
    if (size > tag.size() - 10) return result;
    std::vector<unsigned char> content(tag.begin() + 10, tag.begin() + 10 + static_cast<std::ptrdiff_t>(size));
    bool changed = false;
    // 2.2 and 2.3 unsynchronise the whole tag after its header, an extended
    // header too.
    if (version <= 3 && (flags & 0x80)) {
        content = Resynchronised(content);
        flags &= ~0x80u;
        changed = true;
    }
    if (version == 2) {
        if (!changed) return result;
    } else {
        if (flags & 0x40) {
            // 2.3 gives the size of what follows the size; 2.4 of the whole.
            const uint64_t extended = content.size() < 4                  ? 0
                                      : version == 3                       ? uint64_t{Be32(content.data())} + 4
                                      : Synchsafe(content.data()) < 0 ? 0
                                                                           : static_cast<uint64_t>(Synchsafe(content.data()));
            if (extended < 6 || extended > content.size()) return result;
            content.erase(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(extended));
            flags &= ~0x40u;
            changed = true;
        }
        if (version == 4 && (flags & 0x10)) {
            flags &= ~0x10u;  // the footer is not in `content`
            changed = true;
        }
        // The frames: encrypted ones out; in a 2.4 tag unsynchronised as a
        // whole, each frame marked as unsynchronised.
        const bool wholeUnsync = version == 4 && (flags & 0x80);
        std::vector<unsigned char> frames;
        size_t at = 0;
        bool walked = true;
        while (at + 10 <= content.size() && content[at] != 0) {
            const unsigned char* header = content.data() + at;
            const int64_t frameSize = version == 4 ? Synchsafe(header + 4) : int64_t{Be32(header + 4)};
            if (!FrameId(header) || frameSize < 0 || static_cast<uint64_t>(frameSize) > content.size() - at - 10) {
                walked = false;
                break;
            }
            const size_t end = at + 10 + static_cast<size_t>(frameSize);
            const bool encrypted = version == 4 ? (header[9] & 0x04) != 0 : (header[9] & 0x40) != 0;
            if (encrypted) {
                result.encrypted.emplace_back(reinterpret_cast<const char*>(header), 4);
            } else {
                const size_t from = frames.size();
                frames.insert(frames.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                              content.begin() + static_cast<std::ptrdiff_t>(end));
                if (wholeUnsync && !(header[9] & 0x02)) frames[from + 9] |= 0x02;
                changed = changed || (wholeUnsync && !(header[9] & 0x02));
                changed = WithoutGroup(frames, from, version) || changed;
            }
            at = end;
        }
        if (!walked) {
            result.encrypted.clear();
        } else {
            changed = changed || !result.encrypted.empty();
            frames.insert(frames.end(), content.begin() + static_cast<std::ptrdiff_t>(at), content.end());  // padding
            content = std::move(frames);
        }
        if (!changed) return result;
    }
    result.bytes.assign({'I', 'D', '3', static_cast<unsigned char>(version), tag[4], static_cast<unsigned char>(flags),
                         0, 0, 0, 0});
    PutSynchsafe(result.bytes.data() + 6, content.size());
    result.bytes.insert(result.bytes.end(), content.begin(), content.end());
    return result;
}

}  // namespace host
