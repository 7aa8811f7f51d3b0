// A reader and a writer of a container whose channels are in another order
// than the flow's WAVE order (Ogg Vorbis and Opus: Vorbis order): the
// channels' buffers handed on in the container's order, nothing copied.
#pragma once

#include <vector>

#include "sound/flow/flow.h"

namespace host {

// `inner`'s channels (which outlives this reader), where the flow's channel
// c is inner's `order[c]`, as the usual layout of their count.
class ReorderedReader final : public FlowReader {
public:
    ReorderedReader(FlowReader& inner, std::vector<int> order) : inner(inner), order(std::move(order)) {}

    const std::string& Name() const override { return inner.Name(); }
    int Channels() const override { return inner.Channels(); }
    int SampleRate() const override { return inner.SampleRate(); }
    int64_t StatedFrames() const override { return inner.StatedFrames(); }
    InputFormat Format() const override { return inner.Format(); }
    ChannelLayout Speakers() const override { return LayoutOf(Channels(), 0, false); }
    size_t Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept override;
    size_t PrimingFrames() const override { return inner.PrimingFrames(); }
    std::optional<std::string> Failure() const override { return inner.Failure(); }
    void Release() override { inner.Release(); }
    int64_t BytesAfterTheSound(int64_t most) override { return inner.BytesAfterTheSound(most); }

private:
    FlowReader& inner;
    std::vector<int> order;
    std::vector<BlockLevel> levels;
};

// Into `inner` (which outlives this writer), the flow's channel c as inner's
// `order[c]`.
class ReorderedWriter final : public FlowWriter {
public:
    ReorderedWriter(FlowWriter& inner, std::vector<int> order) : inner(inner), order(std::move(order)) {}

    const std::string& Name() const override { return inner.Name(); }
    bool Integer() const override { return inner.Integer(); }
    void Put(const double* const* channel, size_t count, int64_t framesBefore) override;
    void Drain() override { inner.Drain(); }
    void NameNotCarried(const std::string& what) override { inner.NameNotCarried(what); }
    std::optional<std::vector<double>> HeldSamples(const std::vector<double>& frames, size_t count) const override;
    void Finish(int64_t frames, const Loudness* measured, FileReport& report) override {
        inner.Finish(frames, measured, report);
    }
    std::optional<ChannelPeaks> DecodedPeaks() const override;

private:
    FlowWriter& inner;
    std::vector<int> order;
};

}  // namespace host
