#include "sound/wave_processing.h"

#include <chrono>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "sound/flow/channel_layout.h"
#include "sound/flow/flow.h"
#include "sound/flow/primed_reader.h"
#include "sound/streams/riff_stream.h"
#include "sound/wave/wave_files.h"

namespace host {
namespace {

int BitsOf(wave::Encoding e) { return wave::Format{e, 1}.SampleBytes() * 8; }

// The output's format from the input's and the options, as the Linux host
// chooses it: the input's encoding unless --format says otherwise; an
// extensible input gives an extensible output with its channel mask and
// valid bits (at most the output's; every bit of a float).
wave::Format OutputFormatOf(const wave::Format& in, OutputFormat asked, int& quantiseTo) {
    wave::Format out = in;
    switch (asked) {
        case OutputFormat::Pcm16:
            out.encoding = wave::Encoding::Pcm16;
            break;
        case OutputFormat::Pcm24:
            out.encoding = wave::Encoding::Pcm24;
            break;
        case OutputFormat::Float:
            out.encoding = wave::Encoding::Float;
            break;
        case OutputFormat::Double:
            out.encoding = wave::Encoding::Double;
            break;
        case OutputFormat::Same:
            break;
    }
    // More than two channels always go as an extensible WAV, with the
    // speakers of the input's layout (its mask, else the count's usual one).
    if (out.channels > 2) {
        out.channelMask = LayoutOf(out.channels, in.extensible ? in.channelMask : 0, in.extensible).mask;
        out.extensible = true;
    }
    quantiseTo = 0;
    if (out.extensible) {
        const int bits = BitsOf(out.encoding);
        // (An input that is not extensible has every bit of its samples valid.)
        out.validBits = ExtensibleValidBits(in.extensible ? in.validBits : 64, bits, out.Integer());
        if (out.Integer() && out.validBits < bits) quantiseTo = out.validBits;
    }
    return out;
}

}  // namespace

namespace {

// The file through `streams` where given, else through streams made from
// `instance` for the input's layout.
FileReport Processed(Instance* instance, ChannelStreams* streams, const std::string& input, const std::string& output,
                     const ProcessOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const bool fixed = options.fixedGain && !options.bypass;
    if (fixed && input == "-" && !options.primingPeaks)
        throw HostError("-: --gain fixed reads its input twice, and this Windows build reads standard input once: "
                        "give a file");
    WaveReader reader(input);
    int quantiseTo = 0;
    const wave::Format format = OutputFormatOf(reader.Layout().format, options.format, quantiseTo);
    std::optional<WaveWriter> writer;
    if (options.write) {
        MetadataReport metadata;
        std::vector<unsigned char> chunks;
        if (options.metadata) chunks = reader.CarriedChunks(format, metadata);
        const uint64_t planned = reader.LengthKnown() ? reader.Layout().Frames() : 0;
        writer.emplace(output, format, quantiseTo, std::move(chunks), std::move(metadata), planned);
    }
    // A fixed gain: each channel's peak from a first reading of the file
    // (or its album's), which primes the effect before the second.
    std::optional<ChannelPeaks> peaks;
    if (fixed) {
        if (options.primingPeaks) {
            peaks = *options.primingPeaks;
        } else {
            WaveReader measuring(input);
            peaks = MeasuredPeaks(measuring);
        }
        if (options.sameGain) peaks = OnePeakForAll(*peaks);
    }
    std::optional<PrimedReader> primed;
    if (peaks) primed.emplace(reader, *peaks);
    FlowReader& source = primed ? static_cast<FlowReader&>(*primed) : reader;
    FlowWriter* const into = writer ? &*writer : nullptr;
    FileReport report = streams ? RunFlow(*streams, source, into, options) : RunFlow(*instance, source, into, options);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

}  // namespace

FileReport ProcessFile(Instance& instance, const std::string& input, const std::string& output,
                       const ProcessOptions& options) {
    return Processed(&instance, nullptr, input, output, options);
}

FileReport ProcessFile(ChannelStreams& streams, const std::string& input, const std::string& output,
                       const ProcessOptions& options) {
    return Processed(nullptr, &streams, input, output, options);
}

ChannelLayout TrackLayoutOf(const std::string& input) { return WaveReader(input).Speakers(); }

TrackPeaks MeasureInput(const std::string& input, bool /*alone*/) {
    WaveReader reader(input);
    const ChannelLayout layout = reader.Speakers();
    return {layout, MeasuredPeaks(reader)};
}

double SoundSeconds(const std::string& file) { return WaveSeconds(file); }

}  // namespace host
