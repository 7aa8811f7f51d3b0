#include "sound/flow/flow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "sound/measure/channel_report.h"
#include "sound/measure/file_warnings.h"
#if TARGETON_LOUDNESS
#include "sound/measure/loudness_meter.h"
#endif

namespace host {
namespace {

#if TARGETON_LOUDNESS
using LoudnessOrNone = LoudnessMeter;
#else
struct LoudnessOrNone {  // the build without a loudness library measures none
    void Add(const double* const*, size_t, bool) {}
};
#endif
using Loudnesses = std::optional<LoudnessOrNone>;

// The flow's working buffers: one block per channel and the reader's
// scratch (a block of every channel), in one allocation, each 256 bytes
// further into its 4 KiB page than the one before. Loads from one buffer
// then never wait on stores to another at the same page offset (which cost
// the pipeline a third of its speed where the allocator placed them so).
struct BlockBuffers {
    static constexpr size_t kStagger = 32;  // doubles
    explicit BlockBuffers(int channels)
        : width(static_cast<size_t>(channels < 2 ? 2 : channels)),
          storage(2 * width * TARGETON_BLOCK_SAMPLES + (width + 1) * kStagger),
          channel(width) {
        for (size_t c = 0; c < width; ++c) channel[c] = storage.data() + c * (TARGETON_BLOCK_SAMPLES + kStagger);
        scratch = storage.data() + width * (TARGETON_BLOCK_SAMPLES + kStagger);
    }
    size_t width;
    std::vector<double> storage;
    std::vector<double*> channel;
    double* scratch = nullptr;
};

// The pull function's state: the reader's frames into the blocks it is
// handed, metered on the way in.
struct Pull {
    Pull(FlowReader& reader, double* scratch, ChannelMeter* meters)
        : reader(reader),
          scratch(scratch),
          meters(meters),
          levels(static_cast<size_t>(reader.Channels())),
          priming(reader.PrimingFrames()) {}
    FlowReader& reader;
    double* scratch;
    ChannelMeter* meters;
    std::vector<BlockLevel> levels;
    LoudnessOrNone* loudness = nullptr;  // the input's, when measured
    std::optional<std::string> failure;  // what escaped the reader
    size_t priming;                      // frames not the input's: not metered

    static uint32_t Next(void* context, double* const* channel, uint32_t count) {
        return static_cast<Pull*>(context)->Read(channel, count);
    }
    // Called from inside the plug-in: nothing is thrown through it.
    uint32_t Read(double* const* channel, uint32_t wanted) noexcept {
        try {
            // A reader gives no levels for a read that gives no frames.
            std::fill(levels.begin(), levels.end(), BlockLevel{});
            const size_t count = reader.Read(channel, wanted, scratch, levels.data());
            if (priming > 0) {
                priming -= count < priming ? count : priming;
                return static_cast<uint32_t>(count);
            }
            for (size_t c = 0; c < levels.size(); ++c) meters[c].Input(levels[c]);
            if (loudness) loudness->Add(channel, count, false);
            return static_cast<uint32_t>(count);
        } catch (const std::exception& e) {
            failure = reader.Name() + ": it could not be read: " + e.what();
            return 0;
        }
    }
    std::optional<std::string> Failure() const { return failure ? failure : reader.Failure(); }
};

// The streams, closed on every way out of the flow where it opened them.
class OpenedStreams {
public:
    OpenedStreams(ChannelStreams* streams, const std::string& name)
        : streams(streams && !streams->IsOpen() ? streams : nullptr) {
        if (this->streams) this->streams->Open(name);
    }
    ~OpenedStreams() { Close(); }
    OpenedStreams(const OpenedStreams&) = delete;
    OpenedStreams& operator=(const OpenedStreams&) = delete;
    void Close() {
        if (streams) streams->Close();
        streams = nullptr;
    }

private:
    ChannelStreams* streams;
};

void ReportHead(const ChannelStreams& streams, const FlowReader& reader, const FlowWriter* writer, bool effect,
                FileReport& report) {
    report.input = reader.Name();
    report.output = writer ? writer->Name() : std::string();
    report.sampleRate = reader.SampleRate();
    report.channels = reader.Channels();
    report.channel.assign(static_cast<size_t>(report.channels), ChannelReport{});
    report.channelNames = streams.Layout().names;
    report.layout = streams.Layout().Describe();
    report.inputFormat = reader.Format();
    report.effect = effect;
    report.fixedGain = effect && reader.PrimingFrames() > 0;
    for (const ChannelGroup& g : streams.Groups())
        report.streams.push_back(g.right < 0 ? std::vector<int>{g.left} : std::vector<int>{g.left, g.right});
    if (effect) {
        const EffectValues values = streams.FirstValues();
        report.targetLeft = values.TargL;
        report.targetRight = values.TargR;
        report.lock = values.LochCh != 0;
        report.targets = streams.Targets();
    }
}

// The peak of each channel as the output's format holds it: the effect's
// largest and smallest samples (and a NaN where it gave any) written as the
// writer writes them and read back as any reader of the file reads them.
std::optional<ChannelPeaks> HeldPeaks(const FlowWriter& writer, const std::vector<ChannelMeter>& meters,
                                      int channels) {
    constexpr size_t kFrames = 3;
    const auto n = static_cast<size_t>(channels);
    std::vector<double> frames(kFrames * n, 0.0);
    for (size_t c = 0; c < n; ++c) {
        frames[c] = meters[c].OutputMost();
        frames[n + c] = meters[c].OutputLeast();
        if (meters[c].NanOutput() > 0) frames[2 * n + c] = std::nan("");
    }
    const std::optional<std::vector<double>> held = writer.HeldSamples(frames, kFrames);
    if (!held) return std::nullopt;
    ChannelPeaks peaks(n, 0.0);
    for (size_t c = 0; c < n; ++c)
        for (size_t f = 0; f < kFrames; ++f) {
            const double a = std::fabs((*held)[f * n + c]);
            if (a > peaks[c]) peaks[c] = a;  // NaN stays out
        }
    return peaks;
}

}  // namespace

ChannelLayout FlowReader::Speakers() const {
    const InputFormat format = Format();
    return LayoutOf(Channels(), format.channelMask, format.channelMask != 0);
}

FileReport RunFlow(Instance& instance, FlowReader& reader, FlowWriter* writer, const ProcessOptions& options) {
    const ChannelLayout layout = reader.Speakers();
    const std::vector<uint32_t> targets =
        options.bypass ? std::vector<uint32_t>{} : ChannelTargetsFor(options.channelTargets, layout, reader.Name());
    ChannelStreams streams(instance, layout, targets, options.sameGain && !options.bypass, &instance);
    return RunFlow(streams, reader, writer, options);
}

FileReport RunFlow(ChannelStreams& streams, FlowReader& reader, FlowWriter* writer, const ProcessOptions& options) {
    const int channels = reader.Channels();
    if (streams.Channels() != channels)
        throw HostError(reader.Name() + ": " + std::to_string(channels) + " channels, where the plug-in's streams are for " +
                        streams.Layout().Describe());
    const bool integer = !writer || writer->Integer();  // analysis counts what would clip
    std::vector<ChannelMeter> meters(static_cast<size_t>(channels));
    const BlockBuffers buffers(channels);
    Pull pull{reader, buffers.scratch, meters.data()};
    OpenedStreams opened(options.bypass ? nullptr : &streams, reader.Name());

    FileReport report;
    ReportHead(streams, reader, writer, !options.bypass, report);
    report.sameGain = report.fixedGain && options.sameGain;
    Loudnesses inputLoudness, outputLoudness;
#if TARGETON_LOUDNESS
    if (options.loudness) {
        inputLoudness.emplace(channels, reader.SampleRate(), report.channelNames);
        outputLoudness.emplace(channels, reader.SampleRate(), report.channelNames);
        pull.loudness = &*inputLoudness;
    }
#endif

    // Every block through the effect (or around it), metered out, written.
    double* const* const channel = buffers.channel.data();
    const int64_t stated = reader.StatedFrames();
    size_t dropping = options.bypass ? 0 : reader.PrimingFrames();
    for (;;) {
        const uint32_t frames =
            options.bypass ? Pull::Next(&pull, channel, TARGETON_BLOCK_SAMPLES)
                           : streams.Process(channel, TARGETON_BLOCK_SAMPLES, &Pull::Next, &pull, reader.Name());
        if (auto failure = pull.Failure()) {
            opened.Close();
            throw HostError(*failure);
        }
        if (frames == 0) break;
        if (dropping > 0) {  // a primer's output
            dropping -= frames < dropping ? frames : dropping;
            continue;
        }
        for (int c = 0; c < channels; ++c) meters[static_cast<size_t>(c)].Output(channel[c], frames, integer);
        // As the file holds it: an integer format clips.
        if (outputLoudness) outputLoudness->Add(channel, frames, integer);
        if (options.collectBlocks) {
            BlockLevels b;
            b.time = static_cast<double>(report.frames) / reader.SampleRate();
            for (const ChannelMeter& m : meters) {
                b.inputPeak.push_back(m.BlockInputPeak());
                b.outputPeak.push_back(m.BlockOutputPeak());
                b.gain.push_back(BlockGain(b.inputPeak.back(), b.outputPeak.back()));
            }
            report.blocks.push_back(std::move(b));
        }
        if (writer) writer->Put(channel, frames, report.frames);
        report.frames += frames;
        if (options.progress) options.progress(report.frames, stated, reader.SampleRate());
    }
    opened.Close();
    if (writer) writer->Drain();
    // The sound has all gone through: the readers' blocks are given back.
    reader.Release();

    // The checks at the end.
    if (stated > 0 && report.frames < stated)
        throw HostError(reader.Name() + ": the file ends after " + std::to_string(report.frames) + " of its " +
                        std::to_string(stated) + " frames");
    ReportChannels(meters.data(), report);
#if TARGETON_LOUDNESS
    if (inputLoudness) report.inputLoudness = inputLoudness->Result();
    if (outputLoudness) report.outputLoudness = outputLoudness->Result();
#endif
    report.integerOutput = integer;
    if (writer) {
        // A stream read as it comes brings its chunks after the sound too late.
        constexpr int64_t kMostLooked = 64 << 20;
        if (const int64_t after = reader.BytesAfterTheSound(kMostLooked); after > 0)
            writer->NameNotCarried((after >= kMostLooked ? "more than " : "") + std::to_string(after) +
                                   " bytes after the sound of a stream read as it comes (chunks there arrive "
                                   "after the output's header is written)");
        // A stage that wrote other samples than the effect's: the output's
        // clipping and peaks are of what it wrote.
        const std::vector<ChannelMeter>* written = writer->WrittenMeters();
        if (written)
            for (size_t c = 0; c < written->size() && c < report.channel.size(); ++c) {
                report.clipped += (*written)[c].Clipped() - report.channel[c].clipped;
                report.channel[c].clipped = (*written)[c].Clipped();
            }
        std::optional<ChannelPeaks> peaks = HeldPeaks(*writer, written ? *written : meters, channels);
        if (peaks) report.outputPeaks = PeakSource::Samples;
        writer->Finish(report.frames, report.outputLoudness ? &*report.outputLoudness : nullptr, report);
        if (!peaks) {
            peaks = writer->DecodedPeaks();
            if (peaks) report.outputPeaks = PeakSource::Decoded;
        }
        if (peaks)
            for (size_t c = 0; c < peaks->size() && c < report.channel.size(); ++c)
                report.channel[c].outputPeak = (*peaks)[c];
    }
    report.warnings = WarningsOf(report);
    return report;
}

}  // namespace host
