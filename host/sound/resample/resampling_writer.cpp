/*
 * Puts a sample rate converter in front of another writer. Put feeds blocks of separate channels
 * through one soxr stream; Emit meters whatever came out and hands it on, counting the frames in
 * `written`. Drain collects the filter's tail and destroys the stream, so no Put may follow it,
 * and Finish comes last because it reports the final count.
 */
#include "sound/resample/resampling_writer.h"

#include <soxr.h>

#include "base/errors.h"
#include "targeton/plugin.h"

namespace host {

struct ResamplingWriter::Resampler {
    soxr_t soxr = nullptr;
    ~Resampler() {
        if (soxr) soxr_delete(soxr);
    }
};

ResamplingWriter::ResamplingWriter(FlowWriter& into, int channels, int fromRate, int toRate)
    : into(into), toRate(toRate), resampler(std::make_unique<Resampler>()) {
    // The split sample format takes one buffer per channel, which is how the flow passes its
    // blocks, so nothing is interleaved here.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler->soxr = soxr_create(fromRate, toRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    if (!resampler->soxr || error)
        throw HostError(into.Name() + ": libsoxr cannot resample " + std::to_string(fromRate) + " Hz to " +
                        std::to_string(toRate) + " Hz (" + (error ? error : "no resampler") + ")");
    out.assign(static_cast<size_t>(channels), std::vector<double>(TARGETON_BLOCK_SAMPLES));
    // `outs` points into the vectors of `out`, so these must not be resized afterwards.
    for (auto& block : out) outs.push_back(block.data());
    meters.resize(static_cast<size_t>(channels));
}

ResamplingWriter::~ResamplingWriter() = default;

void ResamplingWriter::Emit(size_t produced) {
    if (produced == 0) return;
    const bool integer = into.Integer();
    for (size_t c = 0; c < out.size(); ++c) meters[c].Output(out[c].data(), produced, integer);
    // `written` goes along before it is advanced: the wrapped writer gets the number of frames
    // that came before this block.
    into.Put(outs.data(), produced, written);
    written += static_cast<int64_t>(produced);
}

void ResamplingWriter::Put(const double* const* channel, size_t count, int64_t /*framesBefore*/) {
    // Until every frame given is taken: the output buffers hold a block,
    // fewer frames than a block can give when the rate goes up.
    std::vector<const void*> in(out.size());
    std::vector<void*> to(outs.begin(), outs.end());
    // From 48000 to 96000 Hz a full block yields about two blocks, so one call cannot deliver it
    // all; `done` moves the input pointers past what was taken.
    for (size_t done = 0; done < count;) {
        for (size_t c = 0; c < in.size(); ++c) in[c] = channel[c] + done;
        size_t taken = 0, produced = 0;
        if (soxr_error_t error = soxr_process(resampler->soxr, in.data(), count - done, &taken, to.data(),
                                              TARGETON_BLOCK_SAMPLES, &produced))
            throw HostError(into.Name() + ": libsoxr failed (" + error + ")");
        done += taken;
        Emit(produced);
        // A round that neither takes nor gives would repeat forever.
        if (taken == 0 && produced == 0) throw HostError(into.Name() + ": libsoxr took no frames");
    }
}

void ResamplingWriter::Drain() {
    // The frames still in the resampler's filter: asked for with no input
    // until it gives none.
    std::vector<void*> to(outs.begin(), outs.end());
    for (;;) {
        size_t produced = 0;
        if (soxr_error_t error =
                soxr_process(resampler->soxr, nullptr, 0, nullptr, to.data(), TARGETON_BLOCK_SAMPLES, &produced))
            throw HostError(into.Name() + ": libsoxr failed (" + error + ")");
        if (produced == 0) break;
        Emit(produced);
    }
    resampler.reset();
    into.Drain();
}

void ResamplingWriter::Finish(int64_t /*frames*/, const Loudness* measured, FileReport& report) {
    // The caller's frame count is at the old rate, so the count of resampled frames replaces it.
    into.Finish(written, measured, report);
    report.outputSampleRate = toRate;
    report.outputFrames = written;
}

}  // namespace host
