// Arbitrary bytes through the host's own WAV reader (the Windows host's),
// and what it reads through its writer and its sample conversions: no
// crash; a header it accepts describes sound inside the file, of at least
// one channel; the sound read and written again in its own format gives its
// bytes back (NaN payloads aside); a header written for the format it read
// reads back as that format with the same frame count.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound/wave/wave_file.h"

namespace {

host::wave::ReadAt Reader(const uint8_t* data, size_t size) {
    return [data, size](unsigned char* out, uint64_t count, uint64_t at, std::string& error) {
        if (at > size || count > size - at) {
            error = "the file ends early";
            return false;
        }
        if (count > 0) std::memcpy(out, data + at, static_cast<size_t>(count));
        return true;
    };
}

void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const host::wave::HeaderResult read = host::wave::ReadHeader(Reader(data, size), size);
    Check(read.layout.has_value() != !read.error.empty());
    if (!read.layout) return 0;
    const host::wave::Layout& layout = *read.layout;
    const host::wave::Format& format = layout.format;
    Check(format.channels >= 1);
    Check(format.sampleRate > 0);
    Check(layout.dataAt <= size && layout.dataBytes <= size - layout.dataAt);
    Check(!format.extensible || (format.validBits >= 1 && format.validBits <= format.SampleBytes() * 8));

    // The sound, at most a few blocks of it, read and written again.
    const size_t frameBytes = static_cast<size_t>(format.FrameBytes());
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(layout.Frames(), 3 * 4096));
    const unsigned char* sound = data + layout.dataAt;
    const auto channels = static_cast<size_t>(format.channels);
    std::vector<std::vector<double>> samples(channels, std::vector<double>(frames));
    std::vector<double*> channel;
    for (auto& c : samples) channel.push_back(c.data());
    host::wave::Decode(sound, frames, format, channel.data());
    std::vector<unsigned char> again(frames * frameBytes);
    std::vector<host::wave::Peak> peaks(channels);
    host::wave::Encode(channel.data(), frames, format, 0, again.data(), peaks.data(), 0);
    for (size_t i = 0; i < frames * channels; ++i) {
        const double v = samples[i % channels][i / channels];
        if (std::isnan(v)) continue;  // a NaN's payload may change in a float's conversion
        const size_t bytes = static_cast<size_t>(format.SampleBytes());
        Check(std::memcmp(sound + i * bytes, again.data() + i * bytes, bytes) == 0);
        if (format.Integer()) Check(std::fabs(v) <= 1.0);
    }
    for (int c = 0; c < format.channels; ++c) Check(peaks[c].frame < frames || frames == 0);

    // The format written in a header of its own, and read back.
    std::vector<unsigned char> file = host::wave::Header(format, frames, {}, peaks.data(), 0);
    if (file.empty()) return 0;
    file.insert(file.end(), again.begin(), again.end());
    if (again.size() % 2) file.push_back(0);
    const host::wave::HeaderResult back = host::wave::ReadHeader(Reader(file.data(), file.size()), file.size());
    Check(back.layout.has_value());
    Check(back.layout->format.encoding == format.encoding && back.layout->format.channels == format.channels &&
          back.layout->format.sampleRate == format.sampleRate && back.layout->format.extensible == format.extensible &&
          back.layout->format.validBits == format.validBits && back.layout->format.channelMask == format.channelMask);
    Check(back.layout->Frames() == frames);
    return 0;
}
