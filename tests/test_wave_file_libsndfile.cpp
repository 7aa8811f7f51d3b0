// The host's own WAV writer against libsndfile's, in memory: for every
// encoding, channel count and format chunk form, the same samples give the
// same file, byte for byte (the PEAK chunk's time of writing aside): header,
// clipping, rounding, NaN and infinities, peaks and their positions, padding.
// What the Windows host writes is then what the Linux host writes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sound/streams/memory_sound_file.h"
#include "sound/wave/wave_file.h"

namespace {

using host::wave::Encoding;

// Samples that find the edges: every kind of special value, the points of
// the 32-bit scale where rounding to even decides, with their neighbours, and
// values spread over and beyond full scale.
std::vector<double> Probes(size_t channels) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             2.0,
                             -2.0,
                             inf,
                             -inf,
                             std::nan(""),
                             -std::nan(""),
                             1e300,
                             -1e300,
                             5e-324,
                             -5e-324,
                             0.5,
                             -0.5,
                             32767.0 / 32768,
                             -32767.0 / 32768};
    for (int64_t k = 0; k < 20000; ++k) {
        const double n = static_cast<double>((k * 107374) % 2147483647);  // across the whole scale
        for (double at : {n, n + 0.5, -n - 0.5, (n + 128) / 256 * 256 + 128.5}) {
            const double x = at / 2147483648.0;
            v.push_back(x);
            v.push_back(std::nextafter(x, 2.0));
            v.push_back(std::nextafter(x, -2.0));
        }
    }
    uint64_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v.push_back((static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 3.0);
    }
    v.resize(v.size() - v.size() % channels + (v.size() % channels ? channels : 0), 0.25);
    return v;
}

// The other sets: a channel whose peak is below 1e-30 (which libsndfile's
// PEAK writes as 0) or just above it, and one whose peak is infinite.
std::vector<double> Quiet(size_t channels) {
    std::vector<double> v = {1e-31, -9.999e-31, 0, 1e-30, 2e-38, -5e-324};
    v.resize(v.size() + (channels - v.size() % channels) % channels, 0.0);
    return v;
}
std::vector<double> Infinite(size_t channels) {
    std::vector<double> v = {0.5, -std::numeric_limits<double>::infinity(), 0.7, 1e300, std::nan(""), 0.25};
    v.resize(v.size() + (channels - v.size() % channels) % channels, 0.0);
    return v;
}

int SubtypeOf(Encoding e) {
    switch (e) {
        case Encoding::Pcm16:
            return SF_FORMAT_PCM_16;
        case Encoding::Pcm24:
            return SF_FORMAT_PCM_24;
        case Encoding::Float:
            return SF_FORMAT_FLOAT;
        case Encoding::Double:
            return SF_FORMAT_DOUBLE;
    }
    return 0;
}

std::vector<unsigned char> Libsndfile(const std::vector<double>& interleaved, int channels, Encoding e, bool extensible,
                                      bool odd) {
    host::MemorySoundFile file;
    SF_INFO info{0, 44100, channels, (extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SubtypeOf(e), 0, 0};
    SNDFILE* out = file.Open(SFM_WRITE, info);
    EXPECT_NE(out, nullptr) << sf_strerror(nullptr);
    if (!out) return {};
    if (e == Encoding::Pcm16 || e == Encoding::Pcm24) sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)) - (odd ? 1 : 0);
    EXPECT_EQ(sf_writef_double(out, interleaved.data(), frames), frames);
    sf_close(out);
    return file.bytes;
}

// The 4 bytes of the PEAK chunk's time of writing, zeroed.
void ZeroPeakTime(std::vector<unsigned char>& file) {
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t{file[at + 7]} << 24;
        if (std::equal(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4, "PEAK"))
            std::fill_n(file.begin() + static_cast<long>(at) + 12, 4, 0);
        if (std::equal(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4, "data")) return;
        at += 8 + size + (size & 1);
    }
}

TEST(WaveFileAgainstLibsndfile, TheSameSamplesGiveTheSameFile) {
    for (Encoding e : {Encoding::Pcm16, Encoding::Pcm24, Encoding::Float, Encoding::Double})
        for (int channels : {1, 2})
            for (bool extensible : {false, true})
                for (int set = 0; set < 6; ++set) {
                    const bool odd = set % 2 == 1;  // an odd frame count: 24-bit mono needs a pad byte
                    SCOPED_TRACE(testing::Message()
                                 << "encoding " << static_cast<int>(e) << ", " << channels << " channels"
                                 << (extensible ? ", extensible" : "") << ", samples " << set);
                    const auto width = static_cast<size_t>(channels);
                    const std::vector<double> samples = set < 2   ? Probes(width)
                                                        : set < 4 ? Quiet(width)
                                                                  : Infinite(width);
                    std::vector<unsigned char> theirs = Libsndfile(samples, channels, e, extensible, odd);
                    ASSERT_FALSE(theirs.empty());
                    ZeroPeakTime(theirs);

                    host::wave::Format f;
                    f.encoding = e;
                    f.channels = channels;
                    f.sampleRate = 44100;
                    f.extensible = extensible;
                    if (extensible) {  // libsndfile's own choice: every bit valid, its default mask
                        f.validBits = theirs[38] | theirs[39] << 8;
                        f.channelMask = theirs[40] | theirs[41] << 8 | theirs[42] << 16 | uint32_t{theirs[43]} << 24;
                    }
                    const size_t frames = samples.size() / static_cast<size_t>(channels) - (odd ? 1 : 0);
                    std::vector<double> left(frames), right(frames);
                    for (size_t i = 0; i < frames; ++i) {
                        left[i] = samples[i * static_cast<size_t>(channels)];
                        if (channels == 2) right[i] = samples[i * 2 + 1];
                    }
                    std::vector<unsigned char> data(frames * static_cast<size_t>(f.FrameBytes()));
                    host::wave::Peak peaks[2];
                    // In two pieces, as blocks come: peak positions count on.
                    const size_t first = frames / 3;
                    host::wave::Encode(left.data(), right.data(), first, f, 0, data.data(), peaks, 0);
                    host::wave::Encode(left.data() + first, right.data() + first, frames - first, f, 0,
                                       data.data() + first * static_cast<size_t>(f.FrameBytes()), peaks, first);
                    std::vector<unsigned char> ours = host::wave::Header(f, frames, {}, peaks, 0);
                    ours.insert(ours.end(), data.begin(), data.end());
                    if (data.size() % 2) ours.push_back(0);

                    ASSERT_EQ(ours.size(), theirs.size());
                    size_t differ = 0;
                    while (differ < ours.size() && ours[differ] == theirs[differ]) ++differ;
                    EXPECT_EQ(differ, ours.size()) << "the first difference is at byte " << differ;
                }
}

// What libsndfile reads as doubles is what the host's reader gives.
TEST(WaveFileAgainstLibsndfile, ReadingGivesLibsndfilesValues) {
    for (Encoding e : {Encoding::Pcm16, Encoding::Pcm24, Encoding::Float, Encoding::Double}) {
        const std::vector<double> samples = Probes(2);
        host::MemorySoundFile file;
        file.bytes = Libsndfile(samples, 2, e, false, false);
        SF_INFO info{};
        SNDFILE* in = file.Open(SFM_READ, info);
        ASSERT_NE(in, nullptr);
        std::vector<double> theirs(samples.size());
        const sf_count_t frames = static_cast<sf_count_t>(samples.size() / 2);
        ASSERT_EQ(sf_readf_double(in, theirs.data(), frames), frames);
        sf_close(in);

        host::wave::Format f;
        f.encoding = e;
        f.channels = 2;
        const size_t dataAt = file.bytes.size() - static_cast<size_t>(frames) * static_cast<size_t>(f.FrameBytes());
        std::vector<double> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        host::wave::Decode(file.bytes.data() + dataAt, static_cast<size_t>(frames), f, left.data(), right.data());
        for (size_t i = 0; i < static_cast<size_t>(frames); ++i) {
            const double l = theirs[2 * i], r = theirs[2 * i + 1];
            ASSERT_TRUE(std::isnan(l) ? std::isnan(left[i]) : left[i] == l) << i;
            ASSERT_TRUE(std::isnan(r) ? std::isnan(right[i]) : right[i] == r) << i;
        }
    }
}

}  // namespace
