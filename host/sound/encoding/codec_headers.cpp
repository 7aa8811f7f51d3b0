#include "sound/encoding/codec_headers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/byte_order.h"

namespace host {
namespace {

// How far into a file the first MPEG frame is looked for, past its ID3v2
// tags: junk before the first frame is rare and short.
constexpr uint64_t kMostSearched = 64 * 1024;

// The sizes of the ID3v2 tags at `at` (several may follow one another), so
// that the search for the first frame starts after them.
uint64_t PastId3v2Tags(const ReadAt& read, uint64_t at) {
    for (int tags = 0; tags < 16; ++tags) {
        unsigned char h[10];
        if (read(at, h, sizeof h) != sizeof h || std::memcmp(h, "ID3", 3) != 0) return at;
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return at;  // not a syncsafe size
        const uint64_t size = uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9];
        at += 10 + size + ((h[5] & 0x10) ? 10 : 0);  // a footer after the tag
    }
    return at;
}

struct FrameHeader {
    int version = 1, sampleRate = 0, channels = 0, kbps = 0, samplesPerFrame = 0;
    bool crc = false;
    size_t length = 0;  // bytes of the whole frame
};

// A Layer III frame header, or none.
std::optional<FrameHeader> ParseFrameHeader(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static const int kMpeg1Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    FrameHeader f;
    f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    const bool mpeg1 = f.version == 1;
    f.kbps = mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
    f.sampleRate = kRates[versionBits == 0 ? 0 : versionBits == 2 ? 1 : 2][rateIndex];
    f.channels = (h[3] >> 6) == 3 ? 1 : 2;
    f.crc = (h[1] & 1) == 0;
    f.samplesPerFrame = mpeg1 ? 1152 : 576;
    const int padding = (h[2] >> 1) & 1;
    f.length = static_cast<size_t>((mpeg1 ? 144 : 72) * f.kbps * 1000 / f.sampleRate + padding);
    return f;
}

// The Xing/Info header and its LAME extension in the frame `frame` (read
// whole, `size` bytes), at the place the frame's side information leaves.
void ReadXing(const unsigned char* frame, size_t size, const FrameHeader& f, Mp3InfoHeader& out) {
    const size_t side = f.version == 1 ? (f.channels == 1 ? 17 : 32) : (f.channels == 1 ? 9 : 17);
    // LAME puts the header right after the side information even in a frame
    // with a CRC, where the CRC's two bytes would move it.
    const auto tagAt = [&](size_t at) {
        return at + 8 <= size && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0);
    };
    size_t at = 4 + side;
    if (!tagAt(at) && f.crc) at += 2;
    if (!tagAt(at)) return;
    const bool info = std::memcmp(frame + at, "Info", 4) == 0;
    out.xing = true;
    out.info = info;
    const uint32_t flags = Be32(frame + at + 4);
    at += 8;
    const auto field = [&](uint32_t flag, size_t bytes) -> std::optional<uint32_t> {
        if (!(flags & flag) || at + bytes > size) return std::nullopt;
        const uint32_t value = bytes == 4 ? Be32(frame + at) : 0;
        at += bytes;
        return value;
    };
    out.frames = field(1, 4);
    out.bytes = field(2, 4);
    if ((flags & 4) && !field(4, 100)) return;  // the seek table
    out.vbrScale = field(8, 4);
    if ((flags & 8) && !out.vbrScale) return;
    // The LAME extension: 36 bytes from its encoder string.
    if (at + 36 > size) return;
    const unsigned char* lame = frame + at;
    for (size_t i = 0; i < 9 && lame[i] >= 0x20 && lame[i] < 0x7F; ++i) out.encoder += static_cast<char>(lame[i]);
    out.lameMethod = lame[9] & 0x0F;
    out.lameKbps = lame[20];
    out.lamePreset = ((lame[26] << 8) | lame[27]) & 0x7FF;
}

}  // namespace

double Mp3InfoHeader::AverageKbps() const {
    if (!frames || !bytes || *frames == 0 || sampleRate == 0 || samplesPerFrame == 0) return 0;
    const double seconds = static_cast<double>(*frames) * samplesPerFrame / sampleRate;
    return static_cast<double>(*bytes) * 8 / seconds / 1000;
}

std::optional<Mp3InfoHeader> ReadMp3InfoHeader(const ReadAt& read) {
    const uint64_t start = PastId3v2Tags(read, 0);
    std::vector<unsigned char> window(static_cast<size_t>(kMostSearched) + 4);
    const size_t got = read(start, window.data(), window.size());
    for (size_t i = 0; i + 4 <= got; ++i) {
        const std::optional<FrameHeader> f = ParseFrameHeader(window.data() + i);
        if (!f) continue;
        // The next frame must follow where this one says it ends (where the
        // window holds it): a stray sync pattern in junk is no frame.
        std::vector<unsigned char> frame(f->length + 4);
        const size_t have = read(start + i, frame.data(), frame.size());
        if (have < 4) continue;
        if (have == frame.size()) {
            const std::optional<FrameHeader> next = ParseFrameHeader(frame.data() + f->length);
            if (!next || next->sampleRate != f->sampleRate || next->version != f->version) continue;
        }
        Mp3InfoHeader out;
        out.mpegVersion = f->version;
        out.sampleRate = f->sampleRate;
        out.channels = f->channels;
        out.frameKbps = f->kbps;
        out.samplesPerFrame = f->samplesPerFrame;
        ReadXing(frame.data(), std::min(have, f->length), *f, out);
        return out;
    }
    return std::nullopt;
}

double OggCodecHeaders::AverageKbps() const {
    if (audioSamples <= 0) return 0;
    return static_cast<double>(audioBytes) * 8 / (static_cast<double>(audioSamples) / 48000) / 1000;
}

namespace {

// The OpusTags packet's ENCODER_OPTIONS comment (opusenc's), or "".
std::string EncoderOptions(const std::vector<unsigned char>& packet) {
    if (packet.size() < 8 || std::memcmp(packet.data(), "OpusTags", 8) != 0) return {};
    size_t at = 8;
    // A length and that many bytes after it, within the packet.
    const auto length = [&](uint32_t& n) {
        if (packet.size() - at < 4) return false;
        n = Le32(packet.data() + at);
        at += 4;
        return n <= packet.size() - at;
    };
    uint32_t vendor = 0, count = 0;
    if (!length(vendor)) return {};
    at += vendor;
    if (packet.size() - at < 4) return {};
    count = Le32(packet.data() + at);
    at += 4;
    static const char kKey[] = "ENCODER_OPTIONS=";
    const size_t keySize = sizeof kKey - 1;
    for (uint32_t i = 0, n = 0; i < count && length(n); ++i) {
        const char* comment = reinterpret_cast<const char*>(packet.data() + at);
        at += n;
        if (n < keySize) continue;
        bool same = true;  // the key without regard to ASCII case
        for (size_t k = 0; k < keySize && same; ++k) {
            const char c = comment[k] >= 'a' && comment[k] <= 'z' ? static_cast<char>(comment[k] - 32) : comment[k];
            same = c == kKey[k];
        }
        if (same) return std::string(comment + keySize, n - keySize);
    }
    return {};
}

// The identification header's fields; false where the packet is neither
// Vorbis's nor Opus's.
bool ReadIdentification(const std::vector<unsigned char>& packet, OggCodecHeaders& out) {
    if (packet.size() >= 30 && std::memcmp(packet.data(), "\x01vorbis", 7) == 0) {
        out.codec = OggCodecHeaders::Codec::Vorbis;
        out.channels = packet[11];
        out.sampleRate = static_cast<int>(Le32(packet.data() + 12));
        out.upper = static_cast<int32_t>(Le32(packet.data() + 16));
        out.nominal = static_cast<int32_t>(Le32(packet.data() + 20));
        out.lower = static_cast<int32_t>(Le32(packet.data() + 24));
        return true;
    }
    if (packet.size() >= 19 && std::memcmp(packet.data(), "OpusHead", 8) == 0) {
        out.codec = OggCodecHeaders::Codec::Opus;
        out.channels = packet[9];
        out.preSkip = Le16(packet.data() + 10);
        out.sampleRate = static_cast<int>(Le32(packet.data() + 12));
        return true;
    }
    return false;
}

}  // namespace

std::optional<OggCodecHeaders> ReadOggCodecHeaders(const ReadAt& read) {
    // The first stream's packets as its pages give them: the identification
    // header and the tags whole (the tags up to 1 MiB: a picture may come
    // after the options), then, for Opus, each audio packet's size and
    // first two bytes (its table of contents).
    constexpr size_t kMostTags = 1 << 20;
    OggCodecHeaders out;
    std::vector<unsigned char> head(27 + 255), body, packet;
    int64_t packetSize = 0, packetIndex = 0;
    // Sizes are compared one packet late, so that the last (which may be
    // shorter) is left out.
    int64_t firstSize = -1, heldSize = -1;
    bool sizesDiffer = false;
    std::optional<uint32_t> serial;
    int64_t lastGranule = 0;
    for (uint64_t at = 0;;) {
        const size_t got = read(at, head.data(), head.size());
        if (got < 27 || std::memcmp(head.data(), "OggS", 4) != 0) break;
        const size_t segments = head[26];
        if (got < 27 + segments) break;
        size_t bodySize = 0;
        for (size_t i = 0; i < segments; ++i) bodySize += head[27 + i];
        const uint64_t bodyAt = at + 27 + segments;
        at = bodyAt + bodySize;
        const uint32_t pageSerial = Le32(head.data() + 14);
        if (!serial) serial = pageSerial;
        if (pageSerial != *serial) continue;  // another stream beside it
        // The granule position of the stream's latest page: its samples so far.
        const int64_t granule = static_cast<int64_t>(Le64(head.data() + 6));
        if (granule >= 0) lastGranule = granule;
        // Past the headers only the lacing is read: the packets' sizes.
        const bool headers = packetIndex < 2;
        body.resize(headers ? bodySize : 0);
        if (headers && bodySize > 0 && read(bodyAt, body.data(), bodySize) != bodySize) break;
        unsigned char last;  // a page cut short counts for nothing
        if (!headers && bodySize > 0 && read(bodyAt + bodySize - 1, &last, 1) != 1) break;
        size_t offset = 0;
        for (size_t i = 0; i < segments; ++i) {
            const size_t lace = head[27 + i];
            const size_t keep = packetIndex == 0 ? 64 : packetIndex == 1 ? kMostTags : 0;
            if (packet.size() < keep && offset + lace <= body.size()) {
                const size_t take = std::min(lace, keep - packet.size());
                packet.insert(packet.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                              body.begin() + static_cast<std::ptrdiff_t>(offset + take));
            }
            offset += lace;
            packetSize += static_cast<int64_t>(lace);
            if (lace == 255) continue;  // the packet goes on
            if (packetIndex == 0 && !ReadIdentification(packet, out)) return std::nullopt;
            if (packetIndex == 1 && out.codec == OggCodecHeaders::Codec::Opus) out.encoderOptions = EncoderOptions(packet);
            if (packetIndex >= 2) {
                if (heldSize >= 0) {
                    if (firstSize < 0) firstSize = heldSize;
                    sizesDiffer = sizesDiffer || heldSize != firstSize;
                }
                heldSize = packetSize;
                out.audioBytes += packetSize;
                ++out.audioPackets;
            }
            ++packetIndex;
            packet.clear();
            packetSize = 0;
        }
        if (packetIndex == 0 && packet.empty()) return std::nullopt;  // a first page without a packet
        // Vorbis says all it says in its first header; a stream ends with
        // its last page.
        if (out.codec == OggCodecHeaders::Codec::Vorbis && packetIndex >= 1) break;
        if (head[5] & 0x04) break;
    }
    if (packetIndex == 0) return std::nullopt;
    out.packetsOfOneSize = firstSize >= 0 && !sizesDiffer;
    if (out.codec == OggCodecHeaders::Codec::Opus) {
        out.audioSamples = std::max<int64_t>(lastGranule - out.preSkip, 0);
        // Packets of one size hold one duration each: the Opus packet
        // duration nearest their share, so that the end's trim does not
        // raise a constant bitrate.
        if (out.packetsOfOneSize && out.audioPackets > 0) {
            const double share = static_cast<double>(out.audioSamples) / static_cast<double>(out.audioPackets);
            int64_t nearest = 120;
            for (const int64_t d : {120, 240, 480, 960, 1920, 2880, 3840, 4800, 5760})
                if (std::fabs(static_cast<double>(d) - share) < std::fabs(static_cast<double>(nearest) - share))
                    nearest = d;
            out.audioSamples = nearest * out.audioPackets;
        }
    }
    return out;
}

}  // namespace host
