#include "sound/demo_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/errors.h"
#include "base/users_files.h"
#include "sound/streams/output_stream.h"
#include "sound/streams/sound_file.h"
#include "targeton/plugin.h"

namespace host {

void WriteDemoSignal(const std::string& file, double seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    OutputFile output(file);
    // Through the checked stream, as every sound output: libsndfile does not
    // report a failed rewrite of the header at close.
    OutputStream stream(output.Descriptor());
    std::string error;
    int code = 0;
    SoundFile out(OpenSound([&] { return stream.Open(info); }, error, &code));
    if (!out) throw HostError(file + ": " + (stream.Failure().empty() ? OutputReason(code, error) : stream.Failure()));
    // A quiet opening, then louder steps: the peak tracker first raises the
    // level to the target, then lowers the gain at each louder step.
    const double levels[] = {0.05, 0.1, 0.2, 0.35, 0.6};
    const auto total = static_cast<int64_t>(seconds * info.samplerate);
    constexpr int64_t kChunk = TARGETON_BLOCK_SAMPLES;
    std::vector<double> frames;
    frames.reserve(2 * kChunk);
    const double pi = std::acos(-1.0);
    for (int64_t i = 0; i < total; i += kChunk) {
        frames.clear();
        for (int64_t k = i; k < std::min(total, i + kChunk); ++k) {
            const double level = levels[std::min<int64_t>(4, k * 5 / total)];
            const double t = static_cast<double>(k) / info.samplerate;
            frames.push_back(level * std::sin(2 * pi * 440.0 * t));
            frames.push_back(level * 0.5 * std::sin(2 * pi * 660.0 * t));
        }
        const auto count = static_cast<sf_count_t>(frames.size() / 2);
        if (sf_writef_double(out.get(), frames.data(), count) != count)
            throw HostError(file + ": " + (stream.Failure().empty() ? OutputReason(out.get()) : stream.Failure()));
    }
    const int closeError = sf_close(out.release());  // the final header; Commit flushes
    if (closeError != 0 || !stream.Failure().empty())
        throw HostError(file + ": " +
                        (stream.Failure().empty() ? OutputReason(closeError, sf_error_number(closeError))
                                                  : stream.Failure()));
    output.Commit();
}

}  // namespace host
