// The host's own WAV reader and writer (the Windows host's), seen through
// its interface: headers read from bytes in memory, headers written and read
// back, samples converted both ways. Built for every target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sound/wave/wave_file.h"

namespace {

using host::wave::Encoding;
using host::wave::Format;

using Bytes = std::vector<unsigned char>;

// Low byte first, as RIFF files store numbers: 0x0011 becomes 11 00. Bits above the 16th are
// dropped.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Byte by byte: GCC 12 misreads range inserts into these small vectors as
// overflows (-Wstringop-overflow, in one build or another).
void PutId(Bytes& b, const char* id) {
    // Exactly four characters are read and no terminator is written, so an id must fill all four:
    // "fmt " needs its space.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(id[i]));
}
void Append(Bytes& b, const Bytes& more) {
    for (const unsigned char c : more) b.push_back(c);
}

// A WAV file as a test writes it: "fmt " of `tag` and `bits`, then `extra`
// chunks, then "data" stating `dataClaim` bytes (or what it holds) of
// `dataBytes` bytes; the RIFF size as it is (or `riffClaim`).
struct WaveLayout {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint16_t bits = 16;
    uint32_t rate = 48000;
    Bytes extra;
    uint32_t dataBytes = 400;
    // A negative claim means the true size. Both claims are signed and 64 bits wide so that 0 and
    // 0xFFFFFFFF, which the tests state, remain ordinary claims.
    int64_t dataClaim = -1;
    int64_t riffClaim = -1;
    bool fmtAfterData = false;
};

// The stated size leaves the pad byte out: a payload of 5 bytes states 5 but takes 8 + 5 + 1 = 14,
// which keeps the next chunk on an even offset.
Bytes Chunk(const char* id, const Bytes& payload) {
    Bytes b;
    PutId(b, id);
    Put32(b, static_cast<uint32_t>(payload.size()));
    Append(b, payload);
    if (payload.size() % 2) b.push_back(0);
    return b;
}

Bytes FmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes fmt;
    Put16(fmt, tag);
    Put16(fmt, channels);
    Put32(fmt, rate);
    Put32(fmt, rate * channels * bits / 8);
    Put16(fmt, static_cast<uint32_t>(channels * bits / 8));
    Put16(fmt, bits);
    return fmt;
}

// The sound chunk is put together by hand, since Chunk() states the payload's true size and a test
// may need a false one.
Bytes Wave(const WaveLayout& s) {
    Bytes data;
    PutId(data, "data");
    Put32(data, s.dataClaim >= 0 ? static_cast<uint32_t>(s.dataClaim) : s.dataBytes);
    for (uint32_t i = 0; i < s.dataBytes; ++i) data.push_back(static_cast<unsigned char>(i * 7));
    if (s.dataBytes % 2) data.push_back(0);
    const Bytes fmt = Chunk("fmt ", FmtPayload(s.tag, s.channels, s.rate, s.bits));
    Bytes body;
    PutId(body, "WAVE");
    if (!s.fmtAfterData) Append(body, fmt);
    Append(body, s.extra);
    Append(body, data);
    if (s.fmtAfterData) Append(body, fmt);
    Bytes file;
    PutId(file, "RIFF");
    // The RIFF size counts what follows its own 8 bytes: for the defaults "WAVE" 4, format 24,
    // sound 8 + 400, so 436 in a file of 444 bytes. The refusal texts below quote that 436.
    Put32(file, s.riffClaim >= 0 ? static_cast<uint32_t>(s.riffClaim) : static_cast<uint32_t>(body.size()));
    Append(file, body);
    return file;
}

host::wave::HeaderResult Read(const Bytes& file) {
    return host::wave::ReadHeader(
        [&file](unsigned char* out, uint64_t count, uint64_t at, std::string& error) {
            // The offset is tested first, so the subtraction cannot wrap below zero; adding `at`
            // and `count` instead could overflow and let a bad read through to memcpy.
            if (at > file.size() || count > file.size() - at) {
                error = "the file ends early";
                return false;
            }
            std::memcpy(out, file.data() + at, static_cast<size_t>(count));
            return true;
        },
        file.size());
}

Bytes Cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

// A file whose sound chunk is followed, past a list, by a second one.
Bytes TwoSounds() {
    Bytes file = Wave({});
    const Bytes more = Chunk("LIST", Bytes{'I', 'N', 'F', 'O'});
    const Bytes second = Chunk("data", Bytes(40, 0));
    for (const Bytes* b : {&more, &second})
        for (unsigned char c : *b) file.push_back(c);
    // Bytes 4 to 7 are rewritten to count the added chunks: 436 + 12 + 48 = 496. The second sound
    // is then the only thing wrong with the file.
    const auto riff = static_cast<uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
    return file;
}

struct RefusedCase {
    const char* name;
    Bytes file;
    std::string error;
};

TEST(WaveHeader, RefusesWhatItCannotReadInTheLinuxHostsWords) {
    const Bytes ok = Wave({});
    WaveLayout adpcm;
    adpcm.tag = 0x0011;
    adpcm.bits = 4;
    WaveLayout eight;
    eight.bits = 8;
    WaveLayout three;
    three.channels = 3;
    WaveLayout noRate;
    noRate.rate = 0;
    WaveLayout dataClaim;
    dataClaim.dataClaim = 1000;
    WaveLayout riffClaim;
    riffClaim.riffClaim = 100000;
    WaveLayout late;
    late.fmtAfterData = true;
    WaveLayout twoFormats;
    twoFormats.extra = Chunk("fmt ", FmtPayload(1, 1, 44100, 24));
    const std::string damaged = "the file is damaged: its header does not hold together";
    const std::string encoding =
        "its encoding is not one the host reads (this build reads 16- and 24-bit PCM, 32- and 64-bit float)";
    // In the uncut file the format ends at byte 36 and the samples start at 44. Cuts at 30 and 36
    // also leave the RIFF size too large, yet must be called damage: a missing part outranks a
    // missing length. The cut at 300 keeps both headers, so it is cut short, with 300 - 8 = 292
    // bytes held, and the RIFF size is reported rather than the sound's.
    const RefusedCase cases[] = {
        {"empty", {}, "the file is empty, not a sound file"},
        {"four bytes", Cut(ok, 4), "not a sound file the host reads (WAV)"},
        {"text", Bytes(100, 'x'), "not a sound file the host reads (WAV)"},
        {"header cut in fmt", Cut(ok, 30), damaged},
        {"no data chunk", Cut(ok, 36), damaged},
        {"format after data", Wave(late), damaged},
        {"two format chunks", Wave(twoFormats), damaged},
        {"two sound chunks", TwoSounds(), damaged},
        {"no sample rate", Wave(noRate), damaged},
        {"ADPCM", Wave(adpcm), encoding},
        {"8-bit", Wave(eight), encoding},
        {"data beyond the file", Wave(dataClaim),
         "the file is cut short: its header gives 1000 bytes of sound, it holds 400"},
        {"RIFF beyond the file", Wave(riffClaim), "the file is cut short: its header gives 100000 bytes, it holds 436"},
        {"cut in the sound", Cut(ok, 300), "the file is cut short: its header gives 436 bytes, it holds 292"},
    };
    for (const RefusedCase& c : cases) {
        const host::wave::HeaderResult r = Read(c.file);
        EXPECT_FALSE(r.layout) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
    // More channels are read: a stream of the plug-in for each pair.
    const host::wave::HeaderResult more = Read(Wave(three));
    ASSERT_TRUE(more.layout) << more.error;
    EXPECT_EQ(more.layout->format.channels, 3);
}

TEST(WaveHeader, ReadsTheFormatsAndFindsTheSoundPastOtherChunks) {
    struct Case {
        uint16_t tag, bits, channels;
        Encoding encoding;
    } cases[] = {{1, 16, 1, Encoding::Pcm16}, {1, 24, 2, Encoding::Pcm24},
                 {1, 20, 2, Encoding::Pcm24},  // in the three bytes that hold them
                 {1, 12, 1, Encoding::Pcm16}, {3, 32, 2, Encoding::Float},
                 {3, 64, 1, Encoding::Double}};
    for (const Case& c : cases) {
        WaveLayout layout;
        layout.tag = c.tag;
        layout.bits = c.bits;
        layout.channels = c.channels;
        layout.extra = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});  // odd: a pad byte follows
        layout.dataBytes = 48 * 3;                                     // whole frames of every format here
        const host::wave::HeaderResult r = Read(Wave(layout));
        ASSERT_TRUE(r.layout) << r.error;
        EXPECT_EQ(r.layout->format.encoding, c.encoding);
        EXPECT_EQ(r.layout->format.channels, c.channels);
        EXPECT_EQ(r.layout->format.sampleRate, 48000);
        EXPECT_FALSE(r.layout->format.extensible);
        // RIFF and "WAVE" 12, format 24, list 8 + 5 + 1 pad byte, then the sound's own 8-byte
        // header: 58. A reader that ignored the pad would look for "data" one byte early.
        EXPECT_EQ(r.layout->dataAt, 12u + 24 + 14 + 8);
        EXPECT_EQ(r.layout->dataBytes, 144u);
        // Bits round up to whole bytes: 20 bits take 3, so stereo frames have 6 bytes and 144 / 6
        // = 24 frames are expected.
        EXPECT_EQ(r.layout->Frames(), 144u / (c.channels * ((c.bits + 7) / 8)));
    }
}

TEST(WaveHeader, SoundOfAPipesOpenEndedSizesRunsToTheEnd) {
    WaveLayout layout;
    // A writer that cannot seek back leaves its sizes at 0xFFFFFFFF. The reader must take the 400
    // bytes present instead of reporting a short file.
    layout.dataClaim = 0xFFFFFFFF;
    layout.riffClaim = 0xFFFFFFFF;
    const host::wave::HeaderResult r = Read(Wave(layout));
    ASSERT_TRUE(r.layout) << r.error;
    EXPECT_EQ(r.layout->dataBytes, 400u);
    layout.dataClaim = 0;  // with an open-ended RIFF, 0 is "to the end" too
    ASSERT_TRUE(Read(Wave(layout)).layout);
    EXPECT_EQ(Read(Wave(layout)).layout->dataBytes, 400u);
    // The 400 bytes are still in the file, now behind a sound chunk of size 0, and the reader must
    // neither count them as sound nor refuse the file for them.
    layout.riffClaim = -1;  // a stated RIFF size: 0 is no sound
    ASSERT_TRUE(Read(Wave(layout)).layout);
    EXPECT_EQ(Read(Wave(layout)).layout->dataBytes, 0u);
}

TEST(WaveHeader, WrittenHeadersReadBackAsTheirFormat) {
    for (Encoding e : {Encoding::Pcm16, Encoding::Pcm24, Encoding::Float, Encoding::Double})
        for (int channels : {1, 2})
            for (bool extensible : {false, true}) {
                Format f;
                f.encoding = e;
                f.channels = channels;
                f.sampleRate = 96000;
                f.extensible = extensible;
                // 12 valid bits fit both integer widths and equal neither, so a reader that gave
                // back the container's width would fail. The plain form is expected to read back
                // as 0.
                f.validBits = extensible ? (f.Integer() ? 12 : f.SampleBytes() * 8) : 0;
                f.channelMask = extensible ? 0x30u : 0u;
                const uint64_t frames = 5;
                Bytes file = host::wave::Header(f, frames, Chunk("abcd", Bytes{1, 2, 3}), nullptr, 0);
                ASSERT_FALSE(file.empty());
                // Header() returns what comes before the samples, so zeros are added for them and
                // for the pad: 5 frames of 24-bit mono are 15 bytes and need one more.
                file.resize(file.size() + frames * static_cast<size_t>(f.FrameBytes()) + (frames * f.FrameBytes()) % 2);
                const host::wave::HeaderResult r = Read(file);
                ASSERT_TRUE(r.layout) << r.error;
                EXPECT_EQ(r.layout->format.encoding, e);
                EXPECT_EQ(r.layout->format.channels, channels);
                EXPECT_EQ(r.layout->format.sampleRate, 96000);
                EXPECT_EQ(r.layout->format.extensible, extensible);
                EXPECT_EQ(r.layout->format.validBits, f.validBits);
                EXPECT_EQ(r.layout->format.channelMask, f.channelMask);
                EXPECT_EQ(r.layout->Frames(), frames);
                EXPECT_EQ(r.layout->dataAt + r.layout->dataBytes + (r.layout->dataBytes & 1), file.size());
            }
}

TEST(WaveHeader, SizesBeyondThirtyTwoBitsGiveNoHeader) {
    Format f;
    f.encoding = Encoding::Double;
    f.channels = 2;
    // 2^28 frames of 16 bytes are 2^32 bytes, one more than a 32-bit size can state. Sixteen
    // frames fewer leave 256 bytes for the header, and that must still fit.
    EXPECT_TRUE(host::wave::Header(f, uint64_t{1} << 28, {}, nullptr, 0).empty());
    EXPECT_FALSE(host::wave::Header(f, (uint64_t{1} << 28) - 16, {}, nullptr, 0).empty());
}

TEST(WaveSamples, ConversionToPcmClipsAndRoundsToEvenAsLibsndfileDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    // Samples are scaled by 2^31, so 1.0 would be one beyond INT32_MAX and is clipped, while -1.0
    // lands exactly on INT32_MIN. NaN is expected at the negative end. The tiny samples scale to
    // exact halves, where rounding away from zero would turn 0.5 into 1.
    struct Case {
        double sample;
        int32_t scaled;
    } cases[] = {
        {0.0, 0},
        {1.0, INT32_MAX},
        {-1.0, INT32_MIN},
        {2.0, INT32_MAX},
        {-2.0, INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {std::nan(""), INT32_MIN},
        {0.5 / 2147483648.0, 0},  // a tie rounds to even
        {1.5 / 2147483648.0, 2},  // and upwards to even
        {-1.5 / 2147483648.0, -2},
        {0.5, 1 << 30},
    };
    for (const Case& c : cases) EXPECT_EQ(host::wave::Scaled32(c.sample), c.scaled) << c.sample;
}

TEST(WaveSamples, PcmReadBackIsWhatWasWritten) {
    for (Encoding e : {Encoding::Pcm16, Encoding::Pcm24})
        for (int channels : {1, 2}) {
            Format f;
            f.encoding = e;
            f.channels = channels;
            const size_t frames = 2000;
            std::vector<double> left(frames), right(frames);
            for (size_t i = 0; i < frames; ++i) {
                left[i] = std::sin(static_cast<double>(i) * 0.37) * 1.2;  // beyond full scale too
                right[i] = -static_cast<double>(i) / frames;
            }
            Bytes once(frames * static_cast<size_t>(f.FrameBytes())), twice(once.size());
            host::wave::Peak peaks[2];
            host::wave::Encode(left.data(), right.data(), frames, f, 0, once.data(), peaks, 0);
            std::vector<double> l(frames), r(frames);
            host::wave::Decode(once.data(), frames, f, l.data(), r.data());
            for (size_t i = 0; i < frames; ++i) {
                EXPECT_LE(std::fabs(l[i]), 1.0);
                // The tolerance is one step of the format, which clipping needs in full: 1.0 is
                // stored as 32767 / 32768 in 16 bits.
                EXPECT_NEAR(l[i], std::fmax(-1.0, std::fmin(1.0, left[i])),
                            e == Encoding::Pcm16 ? 1.0 / 32768 : 1.0 / 8388608);
            }
            // Encoding the decoded values must reproduce the bytes. This catches a mismatch
            // between the two scales that the tolerance above could hide.
            host::wave::Encode(l.data(), r.data(), frames, f, 0, twice.data(), peaks, 0);
            EXPECT_EQ(once, twice);
        }
}

TEST(WaveSamples, ValidBitsQuantiseAndLeaveTheLowBitsZero) {
    Format f;
    f.encoding = Encoding::Pcm24;
    f.channels = 1;
    const double samples[] = {0.123456789, -0.987654321, 1.5, -1.5};
    Bytes out(sizeof samples / sizeof samples[0] * 3);
    host::wave::Peak peaks[2];
    host::wave::Encode(samples, nullptr, 4, f, 20, out.data(), peaks, 0);
    // The low byte comes first, so the 4 unused bits are the low half of bytes 0, 3, 6 and 9.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[3 * i] & 0x0F, 0) << i;  // 24 - 20 low bits
    std::vector<double> back(4);
    host::wave::Decode(out.data(), 4, f, back.data(), nullptr);
    // 1.5 must clip to the largest 20-bit value, 2^19 - 1, and not to the 24-bit limit of 8388607
    // / 8388608.
    EXPECT_EQ(back[2], (524287.0 / 524288.0));  // full scale of 20 bits
    EXPECT_EQ(back[3], -1.0);
}

TEST(WaveSamples, FloatPeaksAreTheFirstLargestMagnitudeOfEachChannel) {
    Format f;
    f.encoding = Encoding::Float;
    f.channels = 2;
    // The magnitude 0.7 occurs at frames 1 and 2, and the first must win; the NaN after them must
    // not replace it.
    const double left[] = {0.1, -0.7, 0.7, std::nan(""), 0.2};
    const double right[] = {0, 0, 0, 0, -std::numeric_limits<double>::infinity()};
    Bytes out(5 * 8);
    host::wave::Peak peaks[2];
    // 100 is the position of the block's first frame, added to the index within it: 100 + 1 and
    // 100 + 4.
    host::wave::Encode(left, right, 5, f, 0, out.data(), peaks, 100);
    EXPECT_EQ(static_cast<float>(peaks[0].value), 0.7f);
    EXPECT_EQ(peaks[0].frame, 101u);
    EXPECT_TRUE(std::isinf(peaks[1].value));
    EXPECT_EQ(peaks[1].frame, 104u);
}

}  // namespace
