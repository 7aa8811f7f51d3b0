// The flow's reader of a sound file through libsndfile: its frames in the
// form chosen for it (frame_io.h), read ahead on a thread of its own where a
// pipeline shape is given.
#pragma once

#include <optional>

#include "sound/flow/flow.h"
#include "sound/samples/block_pipeline.h"
#include "sound/samples/frame_io.h"
#include "sound/sound_file_ends.h"

namespace host {

class SoundFileReader final : public FlowReader {
public:
    // Reads `in` (which outlives the reader) in `form`.
    SoundFileReader(Input& in, const FrameForm& form, std::optional<PipelineShape> ahead);

    const std::string& Name() const override { return in.name; }
    int Channels() const override { return in.info.channels; }
    int SampleRate() const override { return in.info.samplerate; }
    int64_t StatedFrames() const override { return in.info.frames; }
    InputFormat Format() const override;
    size_t Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept override;
    std::optional<std::string> Failure() const override;
    void Release() override { ahead.reset(); }
    int64_t BytesAfterTheSound(int64_t most) override;

private:
    Input& in;
    FrameForm form;
    FrameReader read;
    std::optional<ReadAhead> ahead;
    bool failed = false;
};

}  // namespace host
