/*
 * Measures an input's peaks in one full pass, then plays them back as one extra frame ahead of the
 * input's own. That frame is served by the first Read that has room for it, and later calls go
 * straight to the inner reader.
 */
#include "sound/flow/primed_reader.h"

#include <cmath>
#include <vector>

#include "base/errors.h"

namespace host {

ChannelPeaks MeasuredPeaks(FlowReader& reader) {
    // The flow's block buffers' layout is not needed here: one allocation
    // for the channels and the reader's scratch.
    const auto channels = static_cast<size_t>(reader.Channels());
    std::vector<double> buffers(2 * channels * TARGETON_BLOCK_SAMPLES);
    std::vector<double*> channel(channels);
    for (size_t c = 0; c < channels; ++c) channel[c] = buffers.data() + c * TARGETON_BLOCK_SAMPLES;
    double* scratch = buffers.data() + channels * TARGETON_BLOCK_SAMPLES;
    std::vector<BlockLevel> levels(channels);
    ChannelPeaks peaks(channels, 0.0);
    for (;;) {
        const size_t got = reader.Read(channel.data(), TARGETON_BLOCK_SAMPLES, scratch, levels.data());
        // Asked before the count is judged, so that a failed read giving no frames is not taken
        // for the end.
        if (auto failure = reader.Failure()) throw HostError(*failure);
        if (got == 0) break;
        for (size_t c = 0; c < channels; ++c)
            if (levels[c].peak > peaks[c]) peaks[c] = levels[c].peak;  // NaN stays out
    }
    reader.Release();
    return peaks;
}

size_t PrimedReader::Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept {
    if (primed || count == 0) return inner.Read(channel, count, scratch, levels);
    // A call with count 0 leaves this unset, so the peaks still come first later on.
    primed = true;
    for (size_t c = 0; c < peaks.size(); ++c) {
        channel[c][0] = peaks[c];
        // The extra frame reports an empty level, which keeps it out of the input's measured
        // figures.
        levels[c] = BlockLevel{};
    }
    return 1;
}

}  // namespace host
