/*
 * Turns the bytes of a RIFF/WAVE file into a Layout and a Format back into header bytes, and
 * converts interleaved sample bytes to and from one array of doubles per channel. ReadHeader walks
 * the chunks through the caller's ReadAt, has ParseFormat fill the Format, and stops at the sound;
 * that Format then picks the branch and sample size in Decode. StreamHeader takes Header's result
 * and alters it in place. Nothing is kept between calls: peaks gathered over several Encode calls
 * live in the caller's array, which can then go to Header. A header's length does not depend on
 * the frames or peaks, so a finished one can overwrite a provisional one.
 */
#include "sound/wave/wave_file.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/byte_order.h"
#include "sound/streams/wave_format.h"

namespace host::wave {
namespace {

// Decode and Encode memcpy float and double samples without swapping bytes, so a big-endian build
// would get them reversed. The PCM branches put their bytes together by shifts and do not depend
// on this.
static_assert(std::endian::native == std::endian::little, "float samples are copied as the file holds them");

constexpr uint16_t kPcm = 0x0001, kIeeeFloat = 0x0003, kExtensible = 0xFFFE;
// The KSDATAFORMAT_SUBTYPE GUIDs after their first two bytes (the format tag).
constexpr unsigned char kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kMarker = 0xFFFFFFFFu;  // "to the end", as a program that could not seek back writes it

const char* const kDamaged = "the file is damaged: its header does not hold together";
const char* const kEncoding =
    "its encoding is not one the host reads (this build reads 16- and 24-bit PCM, 32- and 64-bit float)";

bool Is(const unsigned char* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// Keeps the low 16 bits and drops the rest without a check, so callers must pass values that fit.
void Put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Byte by byte: GCC 12's overflow check misreads a range insert into an
// empty vector (a false -Wstringop-overflow in the sanitizer builds).
void PutId(std::vector<unsigned char>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(id[i]));
}

// The width a sample takes up in the file, not its valid bits: 20 valid bits held in Pcm24 still
// count as 24 here.
int BitsOf(Encoding e) {
    switch (e) {
        case Encoding::Pcm16:
            return 16;
        case Encoding::Pcm24:
            return 24;
        case Encoding::Float:
            return 32;
        case Encoding::Double:
            return 64;
    }
    return 16;
}

// The encoding of a format tag (PCM or float, the extensible one's subtype
// already resolved) with `bits` per sample; none for the others.
std::optional<Encoding> EncodingOf(uint16_t tag, int bits) {
    // PCM of bits that fill no whole bytes (20-bit) lies in the bytes that hold them.
    const int bytes = (bits + 7) / 8;
    // With bits = 12, (12 + 7) / 8 gives 2 bytes and so Pcm16; with 20 it gives 3 and so Pcm24.
    // 8-bit PCM gives 1 and falls through to none. Floats must match their width exactly.
    if (tag == kPcm && bytes == 2) return Encoding::Pcm16;
    if (tag == kPcm && bytes == 3) return Encoding::Pcm24;
    if (tag == kIeeeFloat && bits == 32) return Encoding::Float;
    if (tag == kIeeeFloat && bits == 64) return Encoding::Double;
    return std::nullopt;
}

// The "fmt " chunk's payload (at least 16 bytes) as a format; an error
// otherwise (in `result`).
bool ParseFormat(const unsigned char* fmt, size_t size, Format& format, HeaderResult& result) {
    uint16_t tag = Le16(fmt);
    const int channels = Le16(fmt + 2);
    const uint32_t rate = Le32(fmt + 4);
    const int bits = Le16(fmt + 14);
    // The upper limit on the rate keeps the later cast to int from going negative.
    if (channels == 0 || rate == 0 || rate > 0x7FFFFFFF) {
        result.error = kDamaged;
        return false;
    }
    if (tag == kExtensible) {
        // The caller passes at most 40 bytes, so a smaller size means the chunk itself is short.
        // Those 40 are 16 of basic fields, 2 of extension length and 22 of extension; the GUID
        // starts at 24, and its tail at 26.
        if (size < 40 || Le16(fmt + 16) < 22 || std::memcmp(fmt + 26, kSubtypeTail, sizeof kSubtypeTail) != 0) {
            result.error = kEncoding;
            return false;
        }
        format.extensible = true;
        format.validBits = Le16(fmt + 18);
        format.channelMask = Le32(fmt + 20);
        // A count of 0 or one above the container's width says nothing usable, so all the bits are
        // taken as valid: 0 in a 24-bit file becomes 24.
        if (format.validBits < 1 || format.validBits > bits) format.validBits = bits;
        // From here the subtype's tag stands in for the extensible one, so that EncodingOf sees
        // only the plain tags.
        tag = Le16(fmt + 24);
    }
    const std::optional<Encoding> encoding = EncodingOf(tag, bits);
    if (!encoding) {
        result.error = kEncoding;
        return false;
    }
    format.encoding = *encoding;
    format.sampleRate = static_cast<int>(rate);
    format.channels = channels;
    return true;
}

// A PEAK value's four bytes as libsndfile's header writer gives them: it
// encodes floats field by field, so a value below 1e-30 is written as 0 and
// an infinity as 0x3F000000 (the bytes of 0.5); other values as IEEE floats.
uint32_t PeakBits(double value) {
    const auto f = static_cast<float>(value);
    // The test is on the value after narrowing to float. Peaks are magnitudes; a negative value
    // would also come out as 0.
    if (static_cast<double>(f) < 1e-30) return 0;
    if (std::isinf(f)) return 0x3F000000u;
    return std::bit_cast<uint32_t>(f);
}

// Whether a second "data" chunk follows, in the chunks from `at` to `end`
// (a walk that stops where they no longer hold together).
bool SecondSoundChunk(const ReadAt& read, uint64_t at, uint64_t end) {
    std::string error;
    // The first test guards the unsigned subtraction: a last chunk of odd size without its pad
    // byte leaves `at` one past `end`.
    while (at < end && end - at >= 8) {
        unsigned char chunk[8];
        if (!read(chunk, sizeof chunk, at, error)) return false;
        if (Is(chunk, "data")) return true;
        const uint32_t size = Le32(chunk + 4);
        if (size > end - at - 8) return false;
        at += 8 + uint64_t{size} + (size & 1);
    }
    return false;
}

}  // namespace

int Format::SampleBytes() const { return BitsOf(encoding) / 8; }

HeaderResult ReadHeader(const ReadAt& read, uint64_t fileSize) {
    HeaderResult result;
    if (fileSize == 0) {
        result.error = "the file is empty, not a sound file";
        return result;
    }
    unsigned char head[12] = {};
    std::string error;
    // A file shorter than 12 bytes is read only as far as it goes, so it is reported as not a WAV
    // rather than as a failed read.
    const uint64_t headBytes = fileSize < sizeof head ? fileSize : sizeof head;
    if (!read(head, headBytes, 0, error)) {
        result.error = "it could not be read: " + error;
        return result;
    }
    if (headBytes < 12 || !Is(head, "RIFF") || !Is(head + 8, "WAVE")) {
        result.error = "not a sound file the host reads (WAV)";
        return result;
    }
    const uint32_t riff = Le32(head + 4);
    // Both values are taken as a size that was never filled in. They switch off the RIFF size
    // check below, and 0 here also lets a data size of 0 mean "to the end".
    const bool riffMarker = riff == 0 || riff == kMarker;
    // The chunks up to the sound data; the sizes they claim are checked
    // against the file once its header holds together.
    Format format;
    bool haveFormat = false;
    std::optional<Layout> found;
    uint32_t claimed = 0;  // the data chunk's size
    for (uint64_t at = 12; fileSize - at >= 8;) {
        unsigned char chunk[8];
        if (!read(chunk, sizeof chunk, at, error)) {
            result.error = "it could not be read: " + error;
            return result;
        }
        const uint32_t size = Le32(chunk + 4);
        const uint64_t payloadAt = at + 8;
        const uint64_t room = fileSize - payloadAt;
        if (Is(chunk, "data")) {
            // Sound before its format cannot be interpreted; leaving `found` empty makes this the
            // damaged case after the loop.
            if (!haveFormat) break;
            claimed = size;
            // Written to a pipe, the sound runs to the end.
            const bool toTheEnd = size == kMarker || (size == 0 && riffMarker);
            // The layout never reaches past the file: a claim of 1000 bytes with 600 left is
            // stored as 600, while `claimed` keeps the 1000 for the check below.
            found = Layout{format, payloadAt, toTheEnd || size > room ? room : size};
            // An open-ended size is no promise, so it must not count as a shortfall.
            if (toTheEnd) claimed = 0;
            if (toTheEnd || size >= room) break;
            // Past the sound, a second sound chunk contradicts the header
            // (libsndfile refuses such a file too); one after the RIFF form
            // that the header states belongs to what follows the file.
            const uint64_t form = riffMarker || uint64_t{riff} + 8 > fileSize ? fileSize : uint64_t{riff} + 8;
            if (SecondSoundChunk(read, payloadAt + size + (size & 1), form)) {
                found.reset();
                break;
            }
            break;
        }
        if (Is(chunk, "fmt ")) {
            unsigned char fmt[40] = {};
            // A second format chunk contradicts the first (libsndfile refuses it too).
            if (haveFormat || size < 16 || size > room) break;
            // Only the first 40 bytes carry fields used here; a longer chunk is still stepped over
            // by its full size.
            const uint64_t take = size < sizeof fmt ? size : sizeof fmt;
            if (!read(fmt, take, payloadAt, error)) {
                result.error = "it could not be read: " + error;
                return result;
            }
            if (!ParseFormat(fmt, static_cast<size_t>(take), format, result)) return result;
            haveFormat = true;
        }
        if (size > room) break;
        // Chunks start at even offsets, so an odd payload is followed by a pad byte that its size
        // leaves out: size 5 moves on by 8 + 5 + 1.
        at = payloadAt + size + (size & 1);
    }
    if (!found) {
        result.error = kDamaged;
        return result;
    }
    // The RIFF size leaves out the first 8 bytes: 1000 needs a file of 1008, and one of 900 is
    // reported as holding 892. This check comes before the one on the sound, so a file that fails
    // both gets this message.
    if (!riffMarker && riff > fileSize - 8) {
        result.error = "the file is cut short: its header gives " + std::to_string(riff) + " bytes, it holds " +
                       std::to_string(fileSize - 8);
        return result;
    }
    if (claimed > found->dataBytes) {
        result.error = "the file is cut short: its header gives " + std::to_string(claimed) +
                       " bytes of sound, it holds " + std::to_string(found->dataBytes);
        return result;
    }
    result.layout = found;
    return result;
}

std::vector<unsigned char> Header(const Format& format, uint64_t frames, const std::vector<unsigned char>& chunks,
                                  const Peak* peaks, uint32_t timestamp) {
    const bool floating = !format.Integer();
    const int bits = BitsOf(format.encoding);
    const uint32_t frameBytes = static_cast<uint32_t>(format.FrameBytes());
    std::vector<unsigned char> h;
    PutId(h, "RIFF");
    Put32(h, 0);  // mended below
    PutId(h, "WAVE");
    PutId(h, "fmt ");
    Put32(h, format.extensible ? 40 : 16);
    Put16(h, format.extensible ? kExtensible : floating ? kIeeeFloat : kPcm);
    Put16(h, static_cast<uint32_t>(format.channels));
    Put32(h, static_cast<uint32_t>(format.sampleRate));
    // Bytes per second: 24-bit stereo at 44100 gives 44100 * 6 = 264600.
    Put32(h, static_cast<uint32_t>(format.sampleRate) * frameBytes);
    Put16(h, frameBytes);
    Put16(h, static_cast<uint32_t>(bits));
    if (format.extensible) {
        Put16(h, 22);
        Put16(h, static_cast<uint32_t>(format.validBits));
        Put32(h, format.channelMask);
        Put16(h, floating ? kIeeeFloat : kPcm);
        h.insert(h.end(), kSubtypeTail, kSubtypeTail + sizeof kSubtypeTail);
    }
    if (floating || format.extensible) {
        PutId(h, "fact");
        Put32(h, 4);
        // May cut off a larger count, but the size check near the end then discards the whole
        // header.
        Put32(h, static_cast<uint32_t>(frames));
    }
    if (floating) {
        PutId(h, "PEAK");
        // Version and timestamp take 8 bytes, and each channel's value and frame 8 more: 24 for
        // stereo.
        Put32(h, 8 + 8 * static_cast<uint32_t>(format.channels));
        Put32(h, 1);  // version
        Put32(h, timestamp);
        for (int c = 0; c < format.channels; ++c) {
            // Without peaks the entries are zeroes of the same size, so a header with the real
            // ones fits over this one.
            const Peak peak = peaks ? peaks[c] : Peak{};
            Put32(h, PeakBits(peak.value));
            Put32(h, peak.frame);
        }
    }
    // Copied as given, with no padding added: a chunk of odd size must bring its pad byte, or the
    // chunks after it are misplaced.
    h.insert(h.end(), chunks.begin(), chunks.end());
    const uint64_t data = frames * frameBytes;
    // At this point `h` lacks the data chunk's 8-byte header, and the RIFF size leaves out its own
    // first 8 bytes. For 100 frames of 16-bit mono without extra chunks: 36 + 8 + 200 - 8 = 236,
    // in a file of 244.
    const uint64_t riff = h.size() + 8 + data + (data & 1) - 8;
    // The limit is one below the largest 32-bit value, because ReadHeader takes 0xFFFFFFFF as "to
    // the end".
    if (data > 0xFFFFFFFEu || riff > 0xFFFFFFFEu || frames > 0xFFFFFFFFu) return {};
    PutId(h, "data");
    Put32(h, static_cast<uint32_t>(data));
    PutLe32(h.data() + 4, static_cast<uint32_t>(riff));
    return h;
}

std::vector<unsigned char> StreamHeader(const Format& format, const std::vector<unsigned char>& chunks) {
    std::vector<unsigned char> h = Header(format, 0, chunks, nullptr, 0);
    if (h.size() < 20) return {};
    for (size_t at = 12; at + 8 <= h.size();) {
        const uint32_t size = Le32(h.data() + at + 4);
        if (Is(h.data() + at, "PEAK")) {
            // Only the name and payload change; the size stays, so the chunks behind it keep their
            // places and the walk goes on correctly.
            std::memcpy(h.data() + at, "PAD ", 4);
            std::memset(h.data() + at + 8, 0, size);
        }
        if (Is(h.data() + at, "data")) {
            PutLe32(h.data() + at + 4, kMarker);
            break;
        }
        at += 8 + uint64_t{size} + (size & 1);
    }
    PutLe32(h.data() + 4, kMarker);
    return h;
}

int32_t Scaled32(double sample) {
    double v = sample * 2147483648.0;
    // Must come before the clipping: NaN fails both comparisons and would reach the integer cast,
    // which is undefined for it.
    if (std::isnan(v)) return INT32_MIN;
    // Full scale 1.0 scales to 2147483648, one more than int32_t holds, and is clipped to
    // 2147483647; -1.0 fits exactly.
    v = v > 2147483647.0 ? 2147483647.0 : v < -2147483648.0 ? -2147483648.0 : v;
    return static_cast<int32_t>(std::nearbyint(v));
}

// For one or two channels only, as the array has two slots. With one channel `right` is not
// touched and may be null.
void Decode(const unsigned char* in, size_t frames, const Format& format, double* left, double* right) {
    double* out[2] = {left, right};
    Decode(in, frames, format, out);
}

void Decode(const unsigned char* in, size_t frames, const Format& format, double* const* out) {
    const size_t channels = static_cast<size_t>(format.channels);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c) {
            double v = 0;
            switch (format.encoding) {
                case Encoding::Pcm16:
                    v = static_cast<int16_t>(Le16(in)) / 32768.0;
                    break;
                case Encoding::Pcm24: {
                    // The three bytes go into the top of the word so that the sample's sign bit
                    // becomes the word's. Bytes 00 00 40 give 0x40000000, which is 0.5; 00 00 80
                    // give -1.0.
                    const auto s =
                        static_cast<int32_t>(uint32_t{in[0]} << 8 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 24);
                    v = s / 2147483648.0;
                    break;
                }
                case Encoding::Float: {
                    float x;
                    // Copied rather than read through a cast pointer, since `in` need not be
                    // aligned for a float.
                    std::memcpy(&x, in, sizeof x);
                    v = x;
                    break;
                }
                case Encoding::Double:
                    std::memcpy(&v, in, sizeof v);
                    break;
            }
            out[c][f] = v;
            in += format.SampleBytes();
        }
    }
}

void Encode(const double* left, const double* right, size_t frames, const Format& format, int validBits,
            unsigned char* out, Peak* peaks, uint64_t firstFrame) {
    const double* in[2] = {left, right};
    Encode(in, frames, format, validBits, out, peaks, firstFrame);
}

void Encode(const double* const* in, size_t frames, const Format& format, int validBits, unsigned char* out,
            Peak* peaks, uint64_t firstFrame) {
    const size_t channels = static_cast<size_t>(format.channels);
    const int bits = BitsOf(format.encoding);
    // A `validBits` of 0, or one that is not below the container's width, means plain scaling.
    const bool quantise = format.Integer() && validBits > 0 && validBits < bits;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c) {
            const double x = in[c][f];
            switch (format.encoding) {
                case Encoding::Pcm16:
                case Encoding::Pcm24: {
                    const int32_t s = quantise ? QuantisedSample(x, validBits) : Scaled32(x);
                    const auto u = static_cast<uint32_t>(s);
                    // Both conversions leave the sample in the high bits of 32, and the low ones
                    // are cut off without further rounding, so small negatives go down: -1e-9
                    // scales to -2, or 0xFFFFFFFE, and is written in 16 bits as FF FF, which is
                    // -1.
                    if (format.encoding == Encoding::Pcm16) {
                        *out++ = static_cast<unsigned char>(u >> 16);
                        *out++ = static_cast<unsigned char>(u >> 24);
                    } else {
                        *out++ = static_cast<unsigned char>(u >> 8);
                        *out++ = static_cast<unsigned char>(u >> 16);
                        *out++ = static_cast<unsigned char>(u >> 24);
                    }
                    break;
                }
                case Encoding::Float: {
                    const auto v = static_cast<float>(x);
                    std::memcpy(out, &v, sizeof v);
                    out += sizeof v;
                    // `peaks` must not be null for the float encodings; the PCM branch leaves it
                    // alone. The strict comparison keeps the first of equal peaks and passes over
                    // NaN. The value compared is the one narrowed to float, as written.
                    if (std::fabs(v) > peaks[c].value) peaks[c] = {std::fabs(v), static_cast<uint32_t>(firstFrame + f)};
                    break;
                }
                case Encoding::Double: {
                    std::memcpy(out, &x, sizeof x);
                    out += sizeof x;
                    if (std::fabs(x) > peaks[c].value) peaks[c] = {std::fabs(x), static_cast<uint32_t>(firstFrame + f)};
                    break;
                }
            }
        }
    }
}

}  // namespace host::wave
