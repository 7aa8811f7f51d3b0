// A fixed gain through the running effect: a reader that hands the plug-in
// one frame holding each channel's peak of the whole input before the
// input's own frames, so that the running peak starts where the input's
// ends up and every block gets the same gain (target / peak). The flow drops
// that frame's output (FlowReader::PrimingFrames).
#pragma once

#include <string>

#include "sound/flow/flow.h"

namespace host {

// Each channel's largest magnitude over all of `reader`'s frames, read to
// its end as the flow would read them (non-finite samples count as the
// effect counts them: an infinity is the peak, NaN is none). Throws HostError
// where reading fails.
ChannelPeaks MeasuredPeaks(FlowReader& reader);

// The largest of the channels' peaks for each of them (--same-gain).
inline ChannelPeaks OnePeakForAll(const ChannelPeaks& peaks) {
    double most = 0;
    for (double p : peaks) most = p > most ? p : most;  // NaN is never a peak here
    return ChannelPeaks(peaks.size(), most);
}

class PrimedReader final : public FlowReader {
public:
    // `inner` (which outlives this reader) with `peaks` before its frames.
    PrimedReader(FlowReader& inner, const ChannelPeaks& peaks) : inner(inner), peaks(peaks) {}

    const std::string& Name() const override { return inner.Name(); }
    int Channels() const override { return inner.Channels(); }
    int SampleRate() const override { return inner.SampleRate(); }
    int64_t StatedFrames() const override { return inner.StatedFrames(); }
    InputFormat Format() const override { return inner.Format(); }
    ChannelLayout Speakers() const override { return inner.Speakers(); }
    size_t PrimingFrames() const override { return 1; }
    size_t Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept override;
    std::optional<std::string> Failure() const override { return inner.Failure(); }
    void Release() override { inner.Release(); }
    int64_t BytesAfterTheSound(int64_t most) override { return inner.BytesAfterTheSound(most); }

private:
    FlowReader& inner;
    ChannelPeaks peaks;
    bool primed = false;
};

}  // namespace host
