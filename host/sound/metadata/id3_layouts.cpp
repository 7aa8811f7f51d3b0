#include "sound/metadata/id3_layouts.h"

#ifdef TARGETON_INFLATE
#include <zlib.h>
#endif

#include <cstddef>
#include <cstring>

namespace host {

int64_t Synchsafe(const unsigned char* p) {
    int64_t size = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) return -1;
        size = size << 7 | p[i];
    }
    return size;
}

namespace {

// What a frame's content may inflate to: zlib gives at most 1032 bytes per
// byte, and the host holds no frame of more than this.
constexpr uint64_t kMostInflated = (uint64_t{1} << 28) - 1;
#ifdef TARGETON_INFLATE
constexpr bool kInflates = true;
#else
constexpr bool kInflates = false;
#endif


void PutSynchsafe(unsigned char* p, uint64_t size) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((size >> (21 - 7 * i)) & 0x7F);
}

uint32_t Be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Unsynchronisation undone: every FF 00 becomes FF.
std::vector<unsigned char> Resynchronised(const unsigned char* data, size_t size) {
    std::vector<unsigned char> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0) ++i;
    }
    return out;
}

bool FrameId(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

// zlib's data inflated to exactly `expected` bytes, all of the input used;
// false where it does not.
bool Inflated(const unsigned char* in, size_t count, uint64_t expected, std::vector<unsigned char>& out) {
    if (expected > kMostInflated || expected > uint64_t{count} * 1032 + 64) return false;
#ifndef TARGETON_INFLATE
    (void)in;
    (void)out;
    return false;
#else
    out.assign(static_cast<size_t>(expected), 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(count);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
#endif
}

enum class FrameForm { Kept, Changed, LeftOut };

// One frame (`frame`: its header and content) in the form TagLib 1.13 reads
// right: a 2.4 frame's unsynchronisation undone (TagLib decodes only what
// the frame's own flag marks, and the tag's flag says all of them are),
// its group identity byte taken out (TagLib reads it as the content's first
// byte; a group means nothing without GRID frames, which no output keeps
// apart), its compression undone here, inflating no more than it states
// (TagLib inflates all there is), its mark for a tag's alteration cleared.
// Encrypted frames, and compressed ones that
// do not inflate, are left out with the reason in `why`.
FrameForm Normalise(std::vector<unsigned char>& frame, unsigned version, bool wholeUnsync, std::string& why) {
    const std::string id(reinterpret_cast<const char*>(frame.data()), 4);
    unsigned flags = frame[9];
    const bool v4 = version == 4;
    if (v4 ? (flags & 0x04) : (flags & 0x40)) {
        why = id + " (an encrypted frame, which the host cannot read)";
        return FrameForm::LeftOut;
    }
    // Its status: TagLib leaves a frame marked for its tag's alteration out
    // of any tag it renders (the mark is for frames a writer does not know,
    // and the host carries what it knows as it is).
    const unsigned tagAlter = v4 ? 0x40 : 0x80;
    const bool marked = (frame[8] & tagAlter) != 0;
    frame[8] = static_cast<unsigned char>(frame[8] & ~tagAlter);
    const unsigned unsync = v4 ? 0x02 : 0, group = v4 ? 0x40 : 0x20, compressed = v4 ? 0x08 : 0x80,
                   length = v4 ? 0x01 : 0;
    if (!(flags & (unsync | group | compressed)) && !(v4 && wholeUnsync))
        return marked ? FrameForm::Changed : FrameForm::Kept;
    std::vector<unsigned char> content(frame.begin() + 10, frame.end());
    if (v4 && ((flags & unsync) || wholeUnsync)) {
        content = Resynchronised(content.data(), content.size());
        flags &= ~unsync;
    }
    // 2.3: a decompressed size, then the group; 2.4: the group, then a data length.
    uint64_t stated = 0;
    size_t at = 0;
    if (!v4 && (flags & compressed)) {
        if (content.size() < 4) return FrameForm::Kept;
        stated = Be32(content.data());
        at = 4;
    }
    if (flags & group) {
        if (content.size() < at + 1) return FrameForm::Kept;
        content.erase(content.begin() + static_cast<std::ptrdiff_t>(at));
        flags &= ~group;
    }
    if (v4 && (flags & length) && (flags & compressed)) {
        if (content.size() < 4 || Synchsafe(content.data()) < 0) return FrameForm::Kept;
        stated = static_cast<uint64_t>(Synchsafe(content.data()));
        at = 4;
    }
    if ((flags & compressed) && !kInflates) {
        why = id + " (a compressed frame, which this build does not inflate)";
        return FrameForm::LeftOut;
    }
    if (flags & compressed) {
        std::vector<unsigned char> inflated;
        if (!Inflated(content.data() + at, content.size() - at, stated, inflated)) {
            why = id + " (a compressed frame that does not inflate to the " + std::to_string(stated) +
                  " bytes it states)";
            return FrameForm::LeftOut;
        }
        content = std::move(inflated);
        flags &= ~(compressed | length);
    }
    frame.resize(10);
    frame[9] = static_cast<unsigned char>(flags);
    if (v4) {
        PutSynchsafe(frame.data() + 4, content.size());
    } else {
        for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<unsigned char>(content.size() >> (24 - 8 * i));
    }
    frame.insert(frame.end(), content.begin(), content.end());
    return FrameForm::Changed;
}

}  // namespace

std::string UnreadId3(uint64_t at, uint64_t length, const char* why) {
    return "the ID3v2 tag at byte " + std::to_string(at) + " (" + std::to_string(length) + " bytes): " + why;
}

uint64_t Id3TagLength(const unsigned char* header) {
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] < 2 || header[3] > 4 || header[4] == 0xFF) return 0;
    const int64_t size = Synchsafe(header + 6);
    if (size < 0) return 0;
    const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
    return 10 + static_cast<uint64_t>(size) + (footer ? 10 : 0);
}

bool Id3CutShort(const std::vector<unsigned char>& bytes) {
    return bytes.size() >= 10 && Id3TagLength(bytes.data()) > bytes.size();
}

uint64_t AppendedId3End(const unsigned char* tail, size_t count, uint64_t size) {
    const uint64_t first = size - count;  // the file offset of tail[0]
    const auto at = [&](uint64_t offset) { return tail + (offset - first); };
    uint64_t end = size;
    if (count >= 128 && std::memcmp(at(size - 128), "TAG", 3) == 0) end -= 128;
    if (end - first >= 10 && std::memcmp(at(end - 10), "3DI", 3) == 0) return end;
    if (end - first >= 32 && std::memcmp(at(end - 32), "APETAGEX", 8) == 0) {
        const unsigned char* footer = at(end - 32);
        const uint64_t tagSize =
            uint64_t{footer[12]} | uint64_t{footer[13]} << 8 | uint64_t{footer[14]} << 16 | uint64_t{footer[15]} << 24;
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
        content = Resynchronised(content.data(), content.size());
        flags &= ~0x80u;
        changed = true;
    }
    if (version >= 3) {
        if (flags & 0x40) {
            // 2.3 gives the size of what follows the size; 2.4 of the whole.
            uint64_t extended = 0;
            if (content.size() >= 4 && version == 3) extended = uint64_t{Be32(content.data())} + 4;
            if (content.size() >= 4 && version == 4 && Synchsafe(content.data()) >= 0)
                extended = static_cast<uint64_t>(Synchsafe(content.data()));
            if (extended < 6 || extended > content.size()) return result;
            content.erase(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(extended));
            flags &= ~0x40u;
            changed = true;
        }
        if (version == 4 && (flags & 0x10)) {
            flags &= ~0x10u;  // the footer is not in `content`
            changed = true;
        }
        const bool wholeUnsync = version == 4 && (flags & 0x80);
        std::vector<unsigned char> frames;
        std::vector<std::string> leftOut;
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
            std::vector<unsigned char> frame(content.begin() + static_cast<std::ptrdiff_t>(at),
                                             content.begin() + static_cast<std::ptrdiff_t>(end));
            std::string why;
            const FrameForm form = Normalise(frame, version, wholeUnsync, why);
            if (form == FrameForm::LeftOut) {
                leftOut.push_back(why);
            } else {
                frames.insert(frames.end(), frame.begin(), frame.end());
            }
            changed = changed || form != FrameForm::Kept;
            at = end;
        }
        // A tag whose frames do not walk is TagLib's to read as it can.
        if (!walked) return result;
        if (wholeUnsync) flags &= ~0x80u;  // every frame's undone
        frames.insert(frames.end(), content.begin() + static_cast<std::ptrdiff_t>(at), content.end());  // padding
        content = std::move(frames);
        result.leftOut = std::move(leftOut);
    }
    if (!changed) return result;
    result.bytes.assign(
        {'I', 'D', '3', static_cast<unsigned char>(version), tag[4], static_cast<unsigned char>(flags), 0, 0, 0, 0});
    PutSynchsafe(result.bytes.data() + 6, content.size());
    result.bytes.insert(result.bytes.end(), content.begin(), content.end());
    return result;
}

}  // namespace host
