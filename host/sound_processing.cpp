#include "sound_processing.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "block_pipeline.h"
#include "output_file.h"
#include "pcm16_samples.h"

namespace host {
namespace {

constexpr uint32_t kFramesPerRequest = TARGETON_BLOCK_SAMPLES;    // one pull per request: one gain per block
constexpr int64_t kFramesPerWriteBack = 256 * kFramesPerRequest;  // about 4 MB of 16-bit stereo
constexpr int kPipelineBlocks = 4;                                // blocks in flight between two stages
constexpr sf_count_t kPipelineFrames = 4 * kFramesPerRequest;     // frames a stage hands on at once

// Reading, the effect and writing overlap on three threads unless
// TARGETON_PIPELINE=0 (for comparing outputs: they are the same bytes).
bool PipelineWanted() {
    const char* setting = std::getenv("TARGETON_PIPELINE");
    return !(setting && std::string(setting) == "0");
}

struct SoundFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// The largest magnitude of samples[0..count) (NaN ignored), and how many are
// NaN or infinite, in one pass. Four independent lanes keep the comparisons
// from waiting on each other.
struct Levels {
    double peak = 0;
    int64_t nonFinite = 0;
};

Levels LevelsOf(const double* samples, size_t count) {
    constexpr double kLargest = std::numeric_limits<double>::max();
    double m[4] = {0, 0, 0, 0};
    int64_t bad[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k) {
            const double a = std::fabs(samples[i + k]);
            m[k] = a > m[k] ? a : m[k];
            bad[k] += !(a <= kLargest);
        }
    for (; i < count; ++i) {
        const double a = std::fabs(samples[i]);
        m[0] = a > m[0] ? a : m[0];
        bad[0] += !(a <= kLargest);
    }
    return {std::max(std::max(m[0], m[1]), std::max(m[2], m[3])), bad[0] + bad[1] + bad[2] + bad[3]};
}

size_t BeyondFullScale(const double* samples, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += std::fabs(samples[i]) > 1.0;
    return n;
}

// libsndfile shortens the frame count of a WAV or AIFF file whose sound data
// chunk claims more bytes than the file holds, and says so only in its log:
// "data : 2116800 (should be 99956)". Sizes of 0 and 0xFFFFFFFF are the
// markers of a header written to a pipe, not a claim.
std::optional<std::string> Truncation(SNDFILE* file) {
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        long long claimed = 0, present = 0;
        char chunk[8] = {};
        if (std::sscanf(line.c_str(), " %4s : %lld (should be %lld)", chunk, &claimed, &present) != 3) continue;
        if (std::strcmp(chunk, "data") != 0 && std::strcmp(chunk, "SSND") != 0) continue;
        if (claimed == 0 || claimed == 0xFFFFFFFFll || present >= claimed) continue;
        return "the file is cut short: its header gives " + std::to_string(claimed) + " bytes of sound, it holds " +
               std::to_string(present);
    }
    return std::nullopt;
}

// How frames move between a file and the host: as libsndfile's interleaved
// doubles, or as the file's own 16-bit samples (pcm16_samples.h).
FrameReader ReaderOf(SNDFILE* file, int channels, bool raw) {
    if (!raw)
        return [file](void* out, sf_count_t count) { return sf_readf_double(file, static_cast<double*>(out), count); };
    const sf_count_t frameBytes = 2 * channels;
    return [file, frameBytes](void* out, sf_count_t count) -> sf_count_t {
        const sf_count_t bytes = sf_read_raw(file, out, count * frameBytes);
        if (bytes < count * frameBytes && sf_error(file) != SF_ERR_NO_ERROR) return -1;
        return bytes / frameBytes;
    };
}

FrameWriter WriterOf(SNDFILE* file, int channels, bool raw) {
    if (!raw) {
        return [file](const void* in, sf_count_t count) {
            return sf_writef_double(file, static_cast<const double*>(in), count) == count;
        };
    }
    const sf_count_t frameBytes = 2 * channels;
    return [file, frameBytes](const void* in, sf_count_t count) {
        return sf_write_raw(file, in, count * frameBytes) == count * frameBytes;
    };
}

// The pull function's state: reads frames from the input file straight into
// the buffers of the block it is handed, and notes the input peaks.
struct Source {
    FrameReader read;
    int channels;
    bool raw;                         // 16-bit samples, decoded here
    std::vector<double> interleaved;  // libsndfile's doubles, or room for the raw samples
    std::vector<double> spareRight;   // the right channel of a stereo file pulled as mono
    double peak[2] = {0, 0};
    double blockPeak[2] = {0, 0};
    int64_t nonFinite[2] = {0, 0};
    bool failed = false;
    ReadAhead* ahead = nullptr;  // reading on a thread of its own, when set

    sf_count_t ReadFrames(void* out, sf_count_t count) { return ahead ? ahead->Read(out, count) : read(out, count); }

    static uint32_t TARGETON_CALL Pull(uintptr_t context, SampleBlock* block) {
        return reinterpret_cast<Source*>(context)->Read(*block);
    }
    uint32_t Read(SampleBlock& block) {
        const auto count = static_cast<size_t>(block.Count);
        double* right = block.Right;
        if (channels == 2 && !right) {  // a mono block takes the left channel only
            spareRight.resize(count);
            right = spareRight.data();
        }
        sf_count_t got;
        if (raw) {
            interleaved.resize((2 * count * sizeof(int16_t) + sizeof(double) - 1) / sizeof(double));
            auto* samples = reinterpret_cast<int16_t*>(interleaved.data());
            got = ReadFrames(samples, block.Count);
            if (got > 0) pcm16::Decode(samples, static_cast<size_t>(got), channels, block.Left, right, blockPeak);
        } else if (channels == 1) {
            got = ReadFrames(block.Left, block.Count);
        } else {
            interleaved.resize(2 * count);
            got = ReadFrames(interleaved.data(), block.Count);
            for (sf_count_t i = 0; i < got; ++i) right[i] = interleaved[2 * i + 1];
            for (sf_count_t i = 0; i < got; ++i) block.Left[i] = interleaved[2 * i];
        }
        if (got < 0) failed = true;
        const size_t frames = got > 0 ? static_cast<size_t>(got) : 0;
        const bool rightKept = channels == 2 && block.Right;
        if (!raw) {
            const Levels l = LevelsOf(block.Left, frames), r = rightKept ? LevelsOf(block.Right, frames) : Levels{};
            nonFinite[0] += l.nonFinite;
            nonFinite[1] += r.nonFinite;
            blockPeak[0] = l.peak;
            blockPeak[1] = r.peak;
        } else if (frames == 0 || !rightKept) {  // 16-bit samples are finite; Decode gave the peaks
            if (frames == 0) blockPeak[0] = 0;
            blockPeak[1] = 0;
        }
        peak[0] = std::max(peak[0], blockPeak[0]);
        peak[1] = std::max(peak[1], blockPeak[1]);
        return got > 0 ? static_cast<uint32_t>(got) : 0;
    }
};

bool IsIntegerFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
            return false;
        default:
            return true;
    }
}

Container ContainerFor(const std::string& output, const ProcessOptions& options, int inputFormat) {
    if (options.type) return *options.type;
    if (auto byName = ContainerOfPath(output)) return *byName;
    return Container{"input's", inputFormat & SF_FORMAT_TYPEMASK, 0, false};
}

}  // namespace

FileReport ProcessFile(const PluginLibrary& library, EffectInstance* instance, const std::string& input,
                       const std::string& output, const ProcessOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    SF_INFO inInfo{};
    SoundFile in(sf_open(input.c_str(), SFM_READ, &inInfo));
    if (!in) throw HostError(input + ": " + sf_strerror(nullptr));
    if (inInfo.channels < 1 || inInfo.channels > 2)
        throw HostError(input + ": " + std::to_string(inInfo.channels) + " channels; Targeton processes one or two");
    if (auto cut = Truncation(in.get())) throw HostError(input + ": " + *cut);

    SF_INFO outInfo = inInfo;
    outInfo.format = OutputFormatCode(inInfo.format, ContainerFor(output, options, inInfo.format), options.format,
                                      inInfo.channels, inInfo.samplerate, output);
    outInfo.frames = 0;
    if (!sf_format_check(&outInfo)) throw HostError(output + ": that sample format does not fit the container");

    const bool toStdout = output == "-";
    std::optional<OutputFile> file;
    SoundFile out;
    if (options.write) {
        if (!toStdout) file.emplace(output);
        out.reset(sf_open_fd(toStdout ? 1 : file->Descriptor(), SFM_WRITE, &outInfo, SF_FALSE));
        if (!out) throw HostError(output + ": " + sf_strerror(nullptr));
    }
    const bool integer = !options.write || IsIntegerFormat(outInfo.format);
    if (out && integer) sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // The file's own 16-bit samples where both ends are 16-bit little-endian
    // PCM and the conversions agree with this libsndfile.
    const bool rawInput = pcm16::IsLittleEndian16(inInfo.format) && pcm16::Available();
    const bool rawOutput = out && integer && pcm16::IsLittleEndian16(outInfo.format) && pcm16::Available();
    const size_t inFrameBytes = (rawInput ? sizeof(int16_t) : sizeof(double)) * static_cast<size_t>(inInfo.channels);
    const size_t outFrameBytes = (rawOutput ? sizeof(int16_t) : sizeof(double)) * static_cast<size_t>(inInfo.channels);
    Source source{ReaderOf(in.get(), inInfo.channels, rawInput), inInfo.channels, rawInput, {}, {}};
    WAVEFORMATEX format{};
    format.nChannels = static_cast<uint16_t>(inInfo.channels);
    if (!options.bypass) {
        library.SetStreamCallBack(&Source::Pull, reinterpret_cast<uintptr_t>(&source), instance);
        if (library.OpenStream(instance, &format) != 1) throw HostError(input + ": the plug-in cannot open a stream");
    }

    FileReport report;
    report.input = input;
    report.output = output;
    report.sampleRate = inInfo.samplerate;
    report.channels = inInfo.channels;
    const bool pipeline = options.pipeline && PipelineWanted();
    std::optional<ReadAhead> ahead;
    if (pipeline) {
        ahead.emplace(source.read, inFrameBytes, kPipelineFrames, kPipelineBlocks);
        source.ahead = &*ahead;
    }
    const FrameWriter write = out ? WriterOf(out.get(), inInfo.channels, rawOutput) : FrameWriter();
    std::optional<WriteBehind> writer;
    if (out && pipeline) {
        OutputFile* flushed = file ? &*file : nullptr;
        SNDFILE* const sound = out.get();
        writer.emplace(
            write, [sound] { return std::string(sf_strerror(sound)); }, outFrameBytes, kPipelineFrames, kPipelineBlocks,
            [flushed](int64_t written) {
                // Hand the written range to the kernel every few MB, so that the
                // flush before the rename has little left to wait for.
                if (flushed && written % kFramesPerWriteBack == 0) flushed->StartWriteBack();
            });
    }
    std::vector<double> left(kFramesPerRequest), right(kFramesPerRequest), interleaved(2 * kFramesPerRequest);
    for (;;) {
        SampleBlock block{kFramesPerRequest, left.data(), inInfo.channels == 2 ? right.data() : nullptr};
        const uint32_t frames = options.bypass ? Source::Pull(reinterpret_cast<uintptr_t>(&source), &block)
                                               : library.ProcessStream(&block, instance);
        if (source.failed) throw HostError(input + ": " + sf_strerror(in.get()));
        if (frames == 0) break;
        const Levels levels[2] = {LevelsOf(left.data(), frames),
                                  inInfo.channels == 2 ? LevelsOf(right.data(), frames) : Levels{}};
        const double blockOut[2] = {levels[0].peak, levels[1].peak};
        // Interleaved straight into the writer's next block where there is one.
        void* const target = writer ? writer->Next(frames) : interleaved.data();
        const void* frameData = left.data();
        if (rawOutput) {
            pcm16::Encode(left.data(), right.data(), frames, inInfo.channels, static_cast<int16_t*>(target));
            frameData = target;
        } else if (inInfo.channels == 2) {
            auto* const samples = static_cast<double*>(target);
            for (uint32_t i = 0; i < frames; ++i) {
                samples[2 * i] = left[i];
                samples[2 * i + 1] = right[i];
            }
            frameData = target;
        } else if (writer) {
            std::copy_n(left.data(), frames, static_cast<double*>(target));
        }
        if (options.collectBlocks) {
            BlockLevels b;
            b.time = static_cast<double>(report.frames) / inInfo.samplerate;
            for (int c = 0; c < inInfo.channels; ++c) {
                b.inputPeak[c] = source.blockPeak[c];
                b.outputPeak[c] = blockOut[c];
                b.gain[c] = source.blockPeak[c] > 0 ? blockOut[c] / source.blockPeak[c] : 1.0;
            }
            report.blocks.push_back(b);
        }
        const double* channelData[2] = {left.data(), right.data()};
        for (int c = 0; c < inInfo.channels; ++c) {
            ChannelReport& ch = report.channel[c];
            if (integer && blockOut[c] > 1.0)  // nothing to clip otherwise
                ch.clipped += static_cast<int64_t>(BeyondFullScale(channelData[c], frames));
            ch.nonFiniteOutput += levels[c].nonFinite;
            ch.outputPeak = std::max(ch.outputPeak, blockOut[c]);
            if (source.blockPeak[c] > 0) ch.finalGain = blockOut[c] / source.blockPeak[c];
        }
        if (writer) {
            writer->Submit(frames);
        } else if (out && !write(frameData, frames)) {
            throw HostError(output + ": " + sf_strerror(out.get()));
        }
        report.frames += frames;
        if (!writer && file && report.frames % kFramesPerWriteBack == 0) file->StartWriteBack();
        if (options.progress) options.progress(report.frames, inInfo.frames, inInfo.samplerate);
    }
    if (!options.bypass) library.CloseStream(instance);
    if (writer) {
        std::string error;
        if (!writer->Finish(error)) throw HostError(output + ": " + error);
    }
    if (inInfo.frames > 0 && report.frames < inInfo.frames)
        throw HostError(input + ": the file ends after " + std::to_string(report.frames) + " of its " +
                        std::to_string(inInfo.frames) + " frames");
    for (int c = 0; c < inInfo.channels; ++c) {
        ChannelReport& ch = report.channel[c];
        ch.inputPeak = source.peak[c];
        ch.nonFiniteInput = source.nonFinite[c];
        report.clipped += ch.clipped;
        report.nonFiniteInput += ch.nonFiniteInput;
        report.nonFiniteOutput += ch.nonFiniteOutput;
    }
    report.integerOutput = integer;
    if (!out) {
        report.output.clear();
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return report;
    }
    report.container = ContainerNameOf(outInfo.format);
    report.sampleFormat = SampleFormatNameOf(outInfo.format);

    // sf_close writes the final header; Commit then flushes the file once
    // and renames it into place.
    const int closeError = sf_close(out.release());
    if (closeError != 0) throw HostError(output + ": " + sf_error_number(closeError));
    if (file) file->Commit();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

double SoundSeconds(const std::string& file) {
    if (file == "-") return 0;
    SF_INFO info{};
    SoundFile f(sf_open(file.c_str(), SFM_READ, &info));
    return f && info.samplerate > 0 && info.frames > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

void WriteDemoSignal(const std::string& file, double seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    OutputFile output(file);
    SoundFile out(sf_open_fd(output.Descriptor(), SFM_WRITE, &info, SF_FALSE));
    if (!out) throw HostError(file + ": " + sf_strerror(nullptr));
    // A quiet opening, then louder steps: the peak tracker first raises the
    // level to the target, then lowers the gain at each louder step.
    const double levels[] = {0.05, 0.1, 0.2, 0.35, 0.6};
    const auto total = static_cast<int64_t>(seconds * info.samplerate);
    std::vector<double> frames;
    frames.reserve(2 * 4096);
    const double pi = std::acos(-1.0);
    for (int64_t i = 0; i < total; i += 4096) {
        frames.clear();
        for (int64_t k = i; k < std::min(total, i + 4096); ++k) {
            const double level = levels[std::min<int64_t>(4, k * 5 / total)];
            const double t = static_cast<double>(k) / info.samplerate;
            frames.push_back(level * std::sin(2 * pi * 440.0 * t));
            frames.push_back(level * 0.5 * std::sin(2 * pi * 660.0 * t));
        }
        const auto count = static_cast<sf_count_t>(frames.size() / 2);
        if (sf_writef_double(out.get(), frames.data(), count) != count)
            throw HostError(file + ": " + sf_strerror(out.get()));
    }
    const int closeError = sf_close(out.release());  // the final header; Commit flushes
    if (closeError != 0) throw HostError(file + ": " + sf_error_number(closeError));
    output.Commit();
}

}  // namespace host
