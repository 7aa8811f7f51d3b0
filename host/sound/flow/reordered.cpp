/*
 * Translates channel positions between the flow and an inner reader or writer by one table,
 * `order`, which has to be a permutation of the channel numbers. Read and Put rearrange just the
 * pointers to the channels' buffers, while interleaved samples have to be copied into their new
 * places.
 */
#include "sound/flow/reordered.h"

namespace host {

size_t ReorderedReader::Read(double* const* channel, size_t count, double* scratch, BlockLevel* out) noexcept {
    double* theirs[64] = {};
    const size_t n = order.size();
    if (n > 64) return 0;
    // With order {0, 2, 1}, inner's channel 2 is written straight into the flow's buffer 1.
    for (size_t c = 0; c < n; ++c) theirs[order[c]] = channel[c];
    BlockLevel read[64];
    const size_t got = inner.Read(theirs, count, scratch, read);
    // Levels come back in inner's order and are looked up by the same table: out[1] is read[2].
    for (size_t c = 0; c < n; ++c) out[c] = read[order[c]];
    return got;
}

void ReorderedWriter::Put(const double* const* channel, size_t count, int64_t framesBefore) {
    const double* theirs[64] = {};
    const size_t n = order.size();
    for (size_t c = 0; c < n && c < 64; ++c) theirs[order[c]] = channel[c];
    inner.Put(theirs, count, framesBefore);
}

std::optional<std::vector<double>> ReorderedWriter::HeldSamples(const std::vector<double>& frames, size_t count) const {
    const size_t n = order.size();
    std::vector<double> theirs(frames.size());
    // Three channels, order {0, 2, 1}: frames[4] (frame 1, channel 1) goes to theirs[5], and
    // held[5] returns to ours[4].
    for (size_t f = 0; f < count; ++f)
        for (size_t c = 0; c < n; ++c) theirs[f * n + static_cast<size_t>(order[c])] = frames[f * n + c];
    std::optional<std::vector<double>> held = inner.HeldSamples(theirs, count);
    if (!held) return held;
    std::vector<double> ours(held->size());
    for (size_t f = 0; f < count; ++f)
        for (size_t c = 0; c < n; ++c) ours[f * n + c] = (*held)[f * n + static_cast<size_t>(order[c])];
    return ours;
}

std::optional<ChannelPeaks> ReorderedWriter::DecodedPeaks() const {
    std::optional<ChannelPeaks> theirs = inner.DecodedPeaks();
    if (!theirs || theirs->size() != order.size()) return theirs;
    ChannelPeaks ours(order.size());
    for (size_t c = 0; c < order.size(); ++c) ours[c] = (*theirs)[static_cast<size_t>(order[c])];
    return ours;
}

}  // namespace host
