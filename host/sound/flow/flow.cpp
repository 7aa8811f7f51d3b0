#include "sound/flow/flow.h"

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
    void Add(const double*, const double*, size_t, bool) {}
};
#endif
using Loudnesses = std::optional<LoudnessOrNone>;

// The flow's working buffers: one block per channel and the reader's
// scratch, in one allocation, each 256 bytes further into its 4 KiB page
// than the one before. Loads from one buffer then never wait on stores to
// another at the same page offset (which cost the pipeline a third of its
// speed where the allocator placed them so).
struct BlockBuffers {
    static constexpr size_t kStagger = 32;  // doubles
    std::vector<double> storage = std::vector<double>(4 * TARGETON_BLOCK_SAMPLES + 3 * kStagger);
    double* left = storage.data();
    double* right = left + TARGETON_BLOCK_SAMPLES + kStagger;
    double* scratch = right + TARGETON_BLOCK_SAMPLES + kStagger;  // two channels of doubles
};

// The pull function's state: the reader's frames into the block it is
// handed, metered on the way in.
struct Pull {
    Pull(FlowReader& reader, double* scratch, ChannelMeter* meters)
        : reader(reader), scratch(scratch), meters(meters), priming(reader.PrimingFrames()) {}
    FlowReader& reader;
    double* scratch;
    ChannelMeter* meters;
    LoudnessOrNone* loudness = nullptr;  // the input's, when measured
    std::optional<std::string> failure;  // what escaped the reader
    size_t priming;                      // frames not the input's: not metered
    double* splitRight = nullptr;        // where the right channel goes when it has an instance of its own

    static uint32_t TARGETON_CALL Next(uintptr_t context, SampleBlock* block) {
        return reinterpret_cast<Pull*>(context)->Read(*block);
    }
    // Called from inside the plug-in: nothing is thrown through it.
    uint32_t Read(SampleBlock& block) noexcept {
        try {
            BlockLevel levels[2];
            const size_t count =
                reader.Read(block.Left, splitRight ? splitRight : block.Right, block.Count, scratch, levels);
            if (priming > 0) {
                priming -= count < priming ? count : priming;
                return static_cast<uint32_t>(count);
            }
            meters[0].Input(levels[0]);
            meters[1].Input(levels[1]);
            if (loudness) loudness->Add(block.Left, block.Right, count, false);
            return static_cast<uint32_t>(count);
        } catch (const std::exception& e) {
            failure = reader.Name() + ": it could not be read: " + e.what();
            return 0;
        }
    }
    std::optional<std::string> Failure() const { return failure ? failure : reader.Failure(); }
};

// The right channel as a one-channel stream of its own, for an instance of
// its own (--same-gain): its frames are those the left channel's pull read.
struct RightPull {
    double* samples;
    uint32_t count = 0;
    static uint32_t TARGETON_CALL Next(uintptr_t context, SampleBlock* block) {
        auto* self = reinterpret_cast<RightPull*>(context);
        const uint32_t n = self->count < block->Count ? self->count : block->Count;
        if (block->Left != self->samples) std::memmove(block->Left, self->samples, n * sizeof(double));
        self->count = 0;
        return n;
    }
};

// The plug-in's stream, closed on every way out of the flow.
class OpenedStream {
public:
    OpenedStream(Instance* instance, StreamCallback next, uintptr_t context, int channels, const std::string& name)
        : instance(instance) {
        if (instance && !instance->OpenStream(static_cast<uint16_t>(channels), next, context))
            throw HostError(name + ": the plug-in cannot open a stream");
    }
    ~OpenedStream() { Close(); }
    OpenedStream(const OpenedStream&) = delete;
    OpenedStream& operator=(const OpenedStream&) = delete;
    void Close() {
        if (instance) instance->CloseStream();
        instance = nullptr;
    }

private:
    Instance* instance;
};

void ReportHead(const Instance& instance, const FlowReader& reader, const FlowWriter* writer, bool effect,
                FileReport& report) {
    report.input = reader.Name();
    report.output = writer ? writer->Name() : std::string();
    report.sampleRate = reader.SampleRate();
    report.channels = reader.Channels();
    report.inputFormat = reader.Format();
    report.effect = effect;
    report.fixedGain = effect && reader.PrimingFrames() > 0;
    if (effect) {
        const EffectValues values = instance.Values();
        report.targetLeft = values.TargL;
        report.targetRight = values.TargR;
        report.lock = values.LochCh != 0;
    }
}

// The peak of each channel as the output's format holds it: the effect's
// largest and smallest samples (and a NaN where it gave any) written as the
// writer writes them and read back as any reader of the file reads them.
std::optional<ChannelPeaks> HeldPeaks(const FlowWriter& writer, const ChannelMeter meters[2], int channels) {
    constexpr size_t kFrames = 3;
    std::vector<double> frames(kFrames * static_cast<size_t>(channels), 0.0);
    for (int c = 0; c < channels; ++c) {
        const auto at = static_cast<size_t>(c);
        frames[at] = meters[c].OutputMost();
        frames[static_cast<size_t>(channels) + at] = meters[c].OutputLeast();
        if (meters[c].NanOutput() > 0) frames[2 * static_cast<size_t>(channels) + at] = std::nan("");
    }
    const std::optional<std::vector<double>> held = writer.HeldSamples(frames, kFrames);
    if (!held) return std::nullopt;
    ChannelPeaks peaks{0, 0};
    for (int c = 0; c < channels; ++c)
        for (size_t f = 0; f < kFrames; ++f) {
            const double a = std::fabs((*held)[f * static_cast<size_t>(channels) + static_cast<size_t>(c)]);
            if (a > peaks[static_cast<size_t>(c)]) peaks[static_cast<size_t>(c)] = a;  // NaN stays out
        }
    return peaks;
}

}  // namespace

FileReport RunFlow(Instance& instance, FlowReader& reader, FlowWriter* writer, const ProcessOptions& options) {
    const int channels = reader.Channels();
    const bool integer = !writer || writer->Integer();  // analysis counts what would clip
    ChannelMeter meters[2];
    const BlockBuffers buffers;
    Pull pull{reader, buffers.scratch, meters};
    // One gain for both channels: each through an instance of its own, as a
    // one-channel stream (the library's two channels round their gains apart).
    std::optional<Instance> rightInstance;
    RightPull rightPull{buffers.right};
    if (options.sameGain && channels == 2 && !options.bypass) {
        rightInstance.emplace(instance.Copy());
        pull.splitRight = buffers.right;
    }
    OpenedStream stream(options.bypass ? nullptr : &instance, &Pull::Next, reinterpret_cast<uintptr_t>(&pull),
                        rightInstance ? 1 : channels, reader.Name());
    OpenedStream rightStream(rightInstance ? &*rightInstance : nullptr, &RightPull::Next,
                             reinterpret_cast<uintptr_t>(&rightPull), 1, reader.Name());

    FileReport report;
    ReportHead(instance, reader, writer, !options.bypass, report);
    report.sameGain = report.fixedGain && options.sameGain;
    Loudnesses inputLoudness, outputLoudness;
#if TARGETON_LOUDNESS
    if (options.loudness) {
        inputLoudness.emplace(channels, reader.SampleRate());
        outputLoudness.emplace(channels, reader.SampleRate());
        pull.loudness = &*inputLoudness;
    }
#endif

    // Every block through the effect (or around it), metered out, written.
    double* const left = buffers.left;
    double* const right = buffers.right;
    const int64_t stated = reader.StatedFrames();
    size_t dropping = options.bypass ? 0 : reader.PrimingFrames();
    for (;;) {
        SampleBlock block{TARGETON_BLOCK_SAMPLES, left, channels == 2 && !rightInstance ? right : nullptr};
        const uint32_t frames = options.bypass ? Pull::Next(reinterpret_cast<uintptr_t>(&pull), &block)
                                               : instance.Process(block);
        if (auto failure = pull.Failure()) {
            stream.Close();
            throw HostError(*failure);
        }
        if (frames == 0) break;
        if (rightInstance) {
            rightPull.count = frames;
            SampleBlock rightBlock{frames, right, nullptr};
            if (rightInstance->Process(rightBlock) != frames)
                throw HostError(reader.Name() + ": the plug-in's instance of the right channel gave another length");
        }
        if (dropping > 0) {  // a primer's output
            dropping -= frames < dropping ? frames : dropping;
            continue;
        }
        const double* channel[2] = {left, right};
        for (int c = 0; c < channels; ++c) meters[c].Output(channel[c], frames, integer);
        // As the file holds it: an integer format clips.
        if (outputLoudness) outputLoudness->Add(left, right, frames, integer);
        if (options.collectBlocks) {
            BlockLevels b;
            b.time = static_cast<double>(report.frames) / reader.SampleRate();
            for (int c = 0; c < channels; ++c) {
                b.inputPeak[c] = meters[c].BlockInputPeak();
                b.outputPeak[c] = meters[c].BlockOutputPeak();
                b.gain[c] = BlockGain(b.inputPeak[c], b.outputPeak[c]);
            }
            report.blocks.push_back(b);
        }
        if (writer) writer->Put(left, right, frames, report.frames);
        report.frames += frames;
        if (options.progress) options.progress(report.frames, stated, reader.SampleRate());
    }
    stream.Close();
    rightStream.Close();
    if (writer) writer->Drain();
    // The sound has all gone through: the readers' blocks are given back.
    reader.Release();

    // The checks at the end.
    if (stated > 0 && report.frames < stated)
        throw HostError(reader.Name() + ": the file ends after " + std::to_string(report.frames) + " of its " +
                        std::to_string(stated) + " frames");
    ReportChannels(meters, report);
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
        const ChannelMeter* written = writer->WrittenMeters();
        if (written)
            for (int c = 0; c < channels; ++c) {
                report.clipped += written[c].Clipped() - report.channel[c].clipped;
                report.channel[c].clipped = written[c].Clipped();
            }
        std::optional<ChannelPeaks> peaks = HeldPeaks(*writer, written ? written : meters, channels);
        if (peaks) report.outputPeaks = PeakSource::Samples;
        writer->Finish(report.frames, report.outputLoudness ? &*report.outputLoudness : nullptr, report);
        if (!peaks) {
            peaks = writer->DecodedPeaks();
            if (peaks) report.outputPeaks = PeakSource::Decoded;
        }
        if (peaks)
            for (int c = 0; c < channels; ++c) report.channel[c].outputPeak = (*peaks)[static_cast<size_t>(c)];
    }
    report.warnings = WarningsOf(report);
    return report;
}

}  // namespace host
