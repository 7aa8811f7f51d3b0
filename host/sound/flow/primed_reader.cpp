#include "sound/flow/primed_reader.h"

#include <cmath>
#include <vector>

#include "base/errors.h"

namespace host {

ChannelPeaks MeasuredPeaks(FlowReader& reader) {
    // The flow's block buffers' layout is not needed here: one allocation
    // for the two channels and the reader's scratch.
    std::vector<double> buffers(4 * TARGETON_BLOCK_SAMPLES);
    double* left = buffers.data();
    double* right = left + TARGETON_BLOCK_SAMPLES;
    double* scratch = right + TARGETON_BLOCK_SAMPLES;
    ChannelPeaks peaks{0, 0};
    for (;;) {
        BlockLevel levels[2];
        const size_t got =
            reader.Read(left, reader.Channels() == 2 ? right : nullptr, TARGETON_BLOCK_SAMPLES, scratch, levels);
        if (auto failure = reader.Failure()) throw HostError(*failure);
        if (got == 0) break;
        for (size_t c = 0; c < 2; ++c)
            if (levels[c].peak > peaks[c]) peaks[c] = levels[c].peak;  // NaN stays out
    }
    reader.Release();
    return peaks;
}

size_t PrimedReader::Read(double* left, double* right, size_t count, double* scratch, BlockLevel levels[2]) noexcept {
    if (primed || count == 0) return inner.Read(left, right, count, scratch, levels);
    primed = true;
    left[0] = peaks[0];
    if (right) right[0] = peaks[1];
    levels[0] = levels[1] = BlockLevel{};
    return 1;
}

}  // namespace host
