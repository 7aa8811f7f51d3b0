// One flow of frames for every sound file the host processes: blocks pulled
// from a reader through the plug-in (or around it, with bypass), metered on
// the way in and out, handed to a writer, the progress shown; then the checks
// at the end and the report. A container is a reader and a writer of the
// interfaces below (libsndfile's files; the Windows build's own WAV files),
// never a second flow. What attaches here next takes the same seams: a
// reader that wraps another (a priming frame before the sound, one stream
// over several files) or a writer that wraps another (a resampling stage,
// sound/resample/) or more readers and writers than
// one pair of channels.
//
// A file of any count of channels goes through in WAVE order: each reader
// and writer of a container ordered otherwise reorders (reordered.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/instance.h"
#include "sound/flow/channel_layout.h"
#include "sound/flow/channel_streams.h"
#include "sound/flow/process_options.h"
#include "sound/measure/file_report.h"
#include "sound/measure/level_meter.h"

namespace host {

// Where the flow's frames come from. Every call is on the flow's thread.
class FlowReader {
public:
    virtual ~FlowReader() = default;

    // What the messages call the input.
    virtual const std::string& Name() const = 0;
    virtual int Channels() const = 0;
    virtual int SampleRate() const = 0;
    // The frames its header states; 0 where it states none (a stream read
    // to its end).
    virtual int64_t StatedFrames() const = 0;
    // The input's container and encoding as reports name them, with the
    // channel mask where the file states one.
    virtual InputFormat Format() const = 0;
    // Which speaker each channel feeds, in the order Read gives them (WAVE
    // order): the stated mask, else the count's usual layout.
    virtual ChannelLayout Speakers() const;

    // Up to `count` frames (at most a block) into `channel[c]` for each of
    // the Channels(), with each channel's levels in `levels[c]`: the number
    // read, 0 at the end or on a failure. `scratch` has room for a block of
    // every channel as doubles, the reader's own until it returns. Called
    // from inside the plug-in's pull: it throws nothing.
    virtual size_t Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept = 0;
    // Frames at the start that are not the input's own (a primer): they go
    // through the plug-in, and their output is dropped, never metered or
    // written. Each comes alone from its Read.
    virtual size_t PrimingFrames() const { return 0; }
    // After a Read that failed, the message that names the input; else none.
    virtual std::optional<std::string> Failure() const = 0;
    // The sound has all gone through: the working buffers go back.
    virtual void Release() {}
    // After the sound of a stream read as it comes, with a stated length:
    // how many bytes follow it, read to its end or to `most`; else 0.
    virtual int64_t BytesAfterTheSound(int64_t /*most*/) { return 0; }
};

// Where the flow's frames go. Every call is on the flow's thread; each may
// throw HostError naming the output, which is then left as it was.
class FlowWriter {
public:
    virtual ~FlowWriter() = default;

    // What the messages and the report call the output.
    virtual const std::string& Name() const = 0;
    // Whether the output holds integers, which clip beyond full scale.
    virtual bool Integer() const = 0;
    // `count` processed frames of every channel (`channel[c]`, in the
    // flow's order), `framesBefore` written before them.
    virtual void Put(const double* const* channel, size_t count, int64_t framesBefore) = 0;
    // Waits until everything put is written; then its working buffers go back.
    virtual void Drain() = 0;
    // A phrase for the report: what of the input the output does not hold.
    virtual void NameNotCarried(const std::string& what) = 0;
    // `frames` interleaved frames (in the flow's order) as the output's format holds them: written
    // as this writer writes them and read back. None where the format does
    // not hold each sample by itself (lossy and adaptive codecs) or that fails.
    virtual std::optional<std::vector<double>> HeldSamples(const std::vector<double>& frames, size_t count) const = 0;
    // The output finished and in place, with what the report says of it
    // (container, encoding, metadata, an extensible output's fields).
    virtual void Finish(int64_t frames, const Loudness* measured, FileReport& report) = 0;
    // Once finished: each channel's peak decoded from the output as written,
    // where that can be read; none otherwise.
    virtual std::optional<ChannelPeaks> DecodedPeaks() const { return std::nullopt; }
    // Where the writer writes other samples than it is given (a stage that
    // resamples): a meter of each channel of what it wrote, which the
    // output's peaks and what its format clips are measured on; else none.
    virtual const std::vector<ChannelMeter>* WrittenMeters() const { return nullptr; }
};

// The flow, start to end: `reader`'s frames through `streams` (an instance
// of the plug-in for each group of the reader's layout; opened here and
// closed at the end unless the caller opened them) into `writer` (none:
// analysis, which counts what an integer output would clip). Throws
// HostError; the output is then left as it was. The report has everything
// but its time.
FileReport RunFlow(ChannelStreams& streams, FlowReader& reader, FlowWriter* writer, const ProcessOptions& options);

// The same with the streams made here from `instance` for the reader's
// layout (ChannelStreams::For with the options' channel targets).
FileReport RunFlow(Instance& instance, FlowReader& reader, FlowWriter* writer, const ProcessOptions& options);

}  // namespace host
