// A stage of the flow after the effect: a writer that resamples what it is
// given to another rate (libsoxr at its very high quality, the resampler sox
// and ffmpeg offer) and writes that into the writer it wraps. What it writes
// is metered here, so that the output's peaks and what its format clips are
// those of the samples written, not of the effect's (a resampled peak can
// exceed the effect's).
#pragma once

#include <memory>
#include <vector>

#include "sound/flow/flow.h"
#include "sound/measure/level_meter.h"

namespace host {

class ResamplingWriter final : public FlowWriter {
public:
    // `channels` at `fromRate` Hz into `into` at `toRate` Hz;
    // `into` outlives this writer. Throws HostError where libsoxr cannot
    // resample so.
    ResamplingWriter(FlowWriter& into, int channels, int fromRate, int toRate);
    ~ResamplingWriter() override;

    const std::string& Name() const override { return into.Name(); }
    bool Integer() const override { return into.Integer(); }
    void Put(const double* const* channel, size_t count, int64_t framesBefore) override;
    // Flushes the resampler's last frames into `into`, then drains it.
    void Drain() override;
    void NameNotCarried(const std::string& what) override { into.NameNotCarried(what); }
    std::optional<std::vector<double>> HeldSamples(const std::vector<double>& frames, size_t count) const override {
        return into.HeldSamples(frames, count);
    }
    // Finishes `into` with the frames written, and says in the report the
    // rate they are at.
    void Finish(int64_t frames, const Loudness* measured, FileReport& report) override;
    std::optional<ChannelPeaks> DecodedPeaks() const override { return into.DecodedPeaks(); }
    const std::vector<ChannelMeter>* WrittenMeters() const override { return &meters; }

private:
    // Writes `produced` frames of the output buffers into `into`.
    void Emit(size_t produced);

    struct Resampler;
    FlowWriter& into;
    int toRate;
    std::unique_ptr<Resampler> resampler;
    std::vector<std::vector<double>> out;  // one block of each channel, resampled
    std::vector<double*> outs;             // where each channel's block is
    std::vector<ChannelMeter> meters;
    int64_t written = 0;
};

}  // namespace host
