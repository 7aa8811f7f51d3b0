// The flow's writer of a sound file through libsndfile: the processed
// channels joined into the output's form, changed on their way where its
// encoder needs it (clamped, NaN replaced, quantised to valid bits), written
// behind on a thread of its own where a pipeline shape is given; then the
// file finished (its header, the metadata that goes in once the sound is
// there) and put in place.
#pragma once

#include <optional>
#include <vector>

#include "sound/flow/flow.h"
#include "sound/samples/block_pipeline.h"
#include "sound/samples/frame_io.h"
#include "sound/sound_file_ends.h"

namespace host {

class SoundFileWriter final : public FlowWriter {
public:
    // Writes into `out` (opened, with a sound; it outlives the writer) in `form`.
    SoundFileWriter(Output& out, const FrameForm& form, std::optional<PipelineShape> behind);

    const std::string& Name() const override { return out.name; }
    bool Integer() const override { return out.integer; }
    void Put(const double* const* channel, size_t count, int64_t framesBefore) override;
    void Drain() override;
    void NameNotCarried(const std::string& what) override;
    std::optional<std::vector<double>> HeldSamples(const std::vector<double>& frames, size_t count) const override;
    void Finish(int64_t frames, const Loudness* measured, FileReport& report) override;
    std::optional<ChannelPeaks> DecodedPeaks() const override;

private:
    Output& out;
    FrameForm form;
    FrameWriter write;
    std::vector<double> frames;  // one block, interleaved, when writing here
    std::optional<WriteBehind> behind;
};

// Whether libsndfile's encoder of an integer format clips beyond full scale
// when told to (PCM, and FLAC's PCM). The others do not: A-law and u-law look
// the sample up in a table past its end, the adaptive codecs (IMA and MS
// ADPCM, GSM, G.72x, ...) wrap; the host clamps what goes into them.
bool ClampsItself(int format);

// MP3 holds no stream without frames, and libsndfile's Opus encoder writes
// one that decoders refuse: an input without sound is refused for them.
bool HoldsNoEmptyStream(int format);
std::string EmptyRefusal(int format);

}  // namespace host
