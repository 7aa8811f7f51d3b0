/*
 * Runs a path's conversions and libsndfile's own over the same samples, in memory, and accepts the
 * path if the results match exactly. For writing, a generator hands out probe values in a fixed
 * order, and each chunk goes into one file as doubles and into a second as the path's integers,
 * the two files being compared once closed. For reading, a file is built from raw codes and read
 * back through both routes, samples and peaks alike. A failed open, write or read counts as
 * disagreement, so the caller falls back instead of using an unproven path.
 */
#include "sound/samples/pcm_samples.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "sound/streams/memory_sound_file.h"

namespace host::pcm {
namespace {

template <typename Sample>
int FullScale(const DirectPath<Sample>& path) {
    // 32768 for 16 bits and 8388608 for 24, one more than the highest code. As a power of two it
    // divides a step without rounding.
    return 1 << (path.bits - 1);
}

template <typename Sample>
SF_INFO WaveInfo(const DirectPath<Sample>& path, int channels) {
    return SF_INFO{0, 44100, channels, SF_FORMAT_WAV | (path.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24), 0, 0};
}

// libsndfile's integer calls for each kind of sample.
sf_count_t WriteFrames(SNDFILE* file, const int16_t* in, sf_count_t frames) {
    return sf_writef_short(file, in, frames);
}
sf_count_t WriteFrames(SNDFILE* file, const int32_t* in, sf_count_t frames) { return sf_writef_int(file, in, frames); }
sf_count_t ReadFrames(SNDFILE* file, int16_t* out, sf_count_t frames) { return sf_readf_short(file, out, frames); }
sf_count_t ReadFrames(SNDFILE* file, int32_t* out, sf_count_t frames) { return sf_readf_int(file, out, frames); }

// The values every walk begins with, before the scale's steps: first full
// scale and past it, infinities, NaN, zeros and subnormals; then the path's
// own values at its full scale; then points between the lowest steps and
// inside the scale.
const double kBeyondTheScale[] = {std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  0.0,
                                  -0.0,
                                  5e-324,
                                  -5e-324,
                                  1e300,
                                  -1e300,
                                  2.0,
                                  -2.0,
                                  1.0,
                                  -1.0};
// Has to match the entries that Specials lists in `within`, since ProbeWalk::Values counts them by
// this constant without building the list.
constexpr size_t kWithinTheScale = 6;

template <typename Sample>
std::vector<double> Specials(const DirectPath<Sample>& path) {
    std::vector<double> all(std::begin(kBeyondTheScale), std::end(kBeyondTheScale));
    all.insert(all.end(), path.atFullScale.begin(), path.atFullScale.end());
    const double full = FullScale(path);
    // The first two tell dropping the lower bits from rounding to a code: at 16 bits 0.9 of a step
    // scales to 58982, whose upper half is 0, where rounding would give 1.
    const double within[kWithinTheScale] = {0.9 / full, 1.5 / full, 0.5, -0.5, 0.25, -0.25};
    all.insert(all.end(), std::begin(within), std::end(within));
    return all;
}

// Scaled by 2^31 this is half a unit. At 16 bits, step 1 becomes 65535.5, which rounds to the even
// 65536 and gives code 1; the neighbour just below rounds to 65535 and gives code 0.
constexpr double kTieBelow = -0x1p-32;
constexpr size_t kOffsets = 4;             // the step, the tie below it, half a step up, a quarter down
constexpr size_t kPerStep = kOffsets + 2;  // and the tie's two neighbours

// Makes the values one at a time, so a long walk needs no storage. Next has no end of its own; the
// caller stops at the count that Values gives.
class ProbeWalk {
public:
    template <typename Sample>
    ProbeWalk(const DirectPath<Sample>& path, int stride)
        : specials(Specials(path)),
          full(FullScale(path)),
          offsets{0, kTieBelow, 0.5 / full, -0.25 / full},
          stride(stride),
          step(-full - 1) {}

    double Next() {
        if (special < specials.size()) return specials[special++];
        const double at = step / static_cast<double>(full);
        const size_t k = offset++;
        // The position moves on before the value is returned, so `at` and `k` above must be taken
        // first.
        if (offset == kPerStep) {
            offset = 0;
            step += stride;
        }
        if (k < kOffsets) return at + offsets[k];
        // Steps end just past 1 and -1, so 2.0 and -2.0 lie beyond them and set the direction: k
        // of 4 gives the upper neighbour, 5 the lower.
        return std::nextafter(at + kTieBelow, k == kOffsets ? 2.0 : -2.0);
    }

    template <typename Sample>
    static size_t Values(const DirectPath<Sample>& path, int stride) {
        const int full = FullScale(path);
        // Steps run from -full - 1 to full + 1 with both ends counted. For 24 bits and a stride of
        // 64007, 16777218 / 64007 + 1 is 263 steps, or 1578 values before the specials.
        const size_t steps = static_cast<size_t>((2 * full + 2) / stride + 1);
        const size_t values = steps * kPerStep + std::size(kBeyondTheScale) + path.atFullScale.size() + kWithinTheScale;
        return values - values % 2;
    }

private:
    std::vector<double> specials;
    // Stays declared before `offsets` and `step`, whose initialisers read it; members are
    // initialised in declaration order.
    int full;
    double offsets[kOffsets];
    int stride;
    size_t special = 0;
    int step;
    size_t offset = 0;
};

// Bounds the memory of a check. Interleaved buffers hold twice this many samples, hence at most
// two channels.
constexpr size_t kChunkFrames = 4096;

}  // namespace

template <typename Sample>
size_t ProbeValues(const DirectPath<Sample>& path, int stride) {
    return ProbeWalk::Values(path, stride);
}

template <typename Sample>
bool EncodeAgrees(const DirectPath<Sample>& path, int channels, size_t values, int stride) {
    const size_t frames = values / static_cast<size_t>(channels);
    MemorySoundFile theirs, ours;
    theirs.bytes.reserve(values * static_cast<size_t>(path.bits / 8) + 4096);
    ours.bytes.reserve(values * static_cast<size_t>(path.bits / 8) + 4096);
    SF_INFO info = WaveInfo(path, channels);
    SF_INFO ourInfo = info;
    SNDFILE* viaDoubles = theirs.Open(SFM_WRITE, info);
    SNDFILE* viaInts = ours.Open(SFM_WRITE, ourInfo);
    bool wrote = viaDoubles && viaInts;
    // libsndfile leaves clipping off by default, and the path reproduces the clipping conversion,
    // so the values past full scale would differ without this.
    if (viaDoubles) sf_command(viaDoubles, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (viaInts) sf_command(viaInts, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<double> interleaved(kChunkFrames * 2), left(kChunkFrames), right(kChunkFrames);
    std::vector<Sample> encoded(kChunkFrames * 2);
    ProbeWalk walk(path, stride);
    for (size_t f = 0; f < frames && wrote; f += kChunkFrames) {
        const size_t n = std::min(kChunkFrames, frames - f);
        for (size_t i = 0; i < n; ++i) {
            left[i] = interleaved[i * static_cast<size_t>(channels)] = walk.Next();
            if (channels == 2) right[i] = interleaved[2 * i + 1] = walk.Next();
        }
        path.encode(left.data(), right.data(), n, channels, encoded.data());
        const auto count = static_cast<sf_count_t>(n);
        wrote = sf_writef_double(viaDoubles, interleaved.data(), count) == count &&
                WriteFrames(viaInts, encoded.data(), count) == count;
    }
    // Closing completes the header's sizes, so the bytes are compared after it.
    if (viaDoubles) sf_close(viaDoubles);
    if (viaInts) sf_close(viaInts);
    return wrote && theirs.bytes == ours.bytes;
}

template <typename Sample>
bool DecodeAgrees(const DirectPath<Sample>& path, int channels, int stride) {
    const int full = FullScale(path);
    const auto bytes = static_cast<size_t>(path.bits / 8);
    std::vector<unsigned char> every;  // the codes as the file's little-endian bytes
    size_t codes = 0;
    const auto add = [&](int v) {
        // Unsigned, the code is its two's complement pattern: -2 at 24 bits goes out as FE FF FF.
        const auto u = static_cast<uint32_t>(v);
        for (size_t b = 0; b < bytes; ++b) every.push_back(static_cast<unsigned char>(u >> (8 * b)));
        ++codes;
    };
    for (int v = -full; v < full; v += stride) add(v);
    // A stride can step over the highest code; with a stride of 1 it is merely there twice.
    add(full - 1);
    if (codes % 2 != 0) add(-full);  // whole stereo frames
    MemorySoundFile file;
    file.bytes.reserve(every.size() + 4096);
    SF_INFO info = WaveInfo(path, channels);
    SNDFILE* raw = file.Open(SFM_WRITE, info);
    if (!raw) return false;
    const auto allBytes = static_cast<sf_count_t>(every.size());
    // Raw bytes bypass libsndfile's conversions, so the file holds exactly these codes.
    const bool written = sf_write_raw(raw, every.data(), allBytes) == allBytes;
    sf_close(raw);
    if (!written) return false;
    // libsndfile wants the format field zero when it opens such a file for reading.
    SF_INFO doubleInfo{}, intInfo{};
    MemorySoundFile again;
    again.bytes = file.bytes;
    SNDFILE* asDoubles = file.Open(SFM_READ, doubleInfo);
    SNDFILE* asInts = again.Open(SFM_READ, intInfo);
    bool same = asDoubles && asInts;
    const size_t frames = codes / static_cast<size_t>(channels);
    std::vector<double> theirs(kChunkFrames * 2), left(kChunkFrames), right(kChunkFrames);
    std::vector<Sample> ints(kChunkFrames * 2);
    double expected[2] = {0, 0}, found[2] = {0, 0};
    for (size_t f = 0; f < frames && same; f += kChunkFrames) {
        const size_t n = std::min(kChunkFrames, frames - f);
        const auto count = static_cast<sf_count_t>(n);
        same = sf_readf_double(asDoubles, theirs.data(), count) == count &&
               ReadFrames(asInts, ints.data(), count) == count;
        double peak[2];
        path.decode(ints.data(), n, channels, left.data(), right.data(), peak);
        for (size_t i = 0; i < n * static_cast<size_t>(channels) && same; ++i) {
            const size_t c = i % static_cast<size_t>(channels);
            const double ours = (c == 0 ? left : right)[i / static_cast<size_t>(channels)];
            // Comparing bits tells -0.0 from 0.0, which == would not.
            same = std::memcmp(&ours, &theirs[i], sizeof(double)) == 0;
            expected[c] = std::max(expected[c], std::fabs(theirs[i]));
        }
        // decode gives the peak of one chunk, so the largest is gathered here. In mono expected[1]
        // stays 0, and decode must therefore set peak[1] to 0.
        found[0] = std::max(found[0], peak[0]);
        found[1] = std::max(found[1], peak[1]);
    }
    if (asDoubles) sf_close(asDoubles);
    if (asInts) sf_close(asInts);
    return same && found[0] == expected[0] && found[1] == expected[1];
}

bool TurnedOff(const char* name) {
    const char* setting = std::getenv(name);
    // An unset variable, an empty one or any text other than exactly "0" leaves the path on.
    return setting && std::string(setting) == "0";
}

// The two paths: 16-bit samples as shorts, 24-bit as ints.
template size_t ProbeValues(const DirectPath<int16_t>&, int);
// The header only declares these templates, so a further sample type needs its own instantiations
// here to link.
template size_t ProbeValues(const DirectPath<int32_t>&, int);
template bool EncodeAgrees(const DirectPath<int16_t>&, int, size_t, int);
template bool EncodeAgrees(const DirectPath<int32_t>&, int, size_t, int);
template bool DecodeAgrees(const DirectPath<int16_t>&, int, int);
template bool DecodeAgrees(const DirectPath<int32_t>&, int, int);

}  // namespace host::pcm
