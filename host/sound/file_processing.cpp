#include "sound/file_processing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/users_files.h"
#include "sound/samples/block_pipeline.h"
#include "sound/measure/channel_report.h"
#include "sound/measure/file_warnings.h"
#include "sound/samples/frame_io.h"
#include "sound/measure/level_meter.h"
#include "sound/measure/loudness_meter.h"
#include "sound/streams/memory_sound_file.h"
#include "sound/streams/output_stream.h"
#include "sound/samples/pcm16_samples.h"
#include "sound/samples/pcm24_samples.h"
#include "sound/metadata/riff_chunks.h"
#include "sound/streams/sound_file.h"
#include "sound/streams/wave_format.h"

namespace host {
namespace {

constexpr int64_t kFramesPerWriteBack = 256 * TARGETON_BLOCK_SAMPLES;  // about 4 MB of 16-bit stereo
// How the pipeline's two pools are cut: frames a stage hands on at once, and
// blocks in flight between two stages.
struct PipelineShape {
    sf_count_t frames;
    int blocks;
};
// As many effect blocks as fit in 128 KiB of the form's frames, one at least,
// four at most (stereo doubles two blocks, 16-bit stereo four), four of them
// in flight, so that a pool holds no more than 512 KiB whatever the form.
// Measured side by side on 10-minute stereo files: as fast as four blocks of
// stereo doubles (2 MiB a pool) within the noise, where one block (64 KiB) was
// 1.04-1.3 x slower, and two pool blocks instead of four 1.04-1.1 x.
// Where an end is FLAC, libFLAC's coder is the slow stage and the others wait
// on it: three blocks in flight; into FLAC, two effect blocks read ahead and
// blocks of at most 64 KiB (one effect block of stereo doubles) written
// behind. The pools then hold 224-768 KiB where they held up to 1 MiB, within
// the noise of the time side by side (bench/README.md). Out of FLAC into
// another format, blocks of 64 KiB cost 1.1-1.2 x, and two read ahead 1.1 x.
PipelineShape PipelineShapeOf(const FrameForm& form, bool flacInput, bool flacOutput, bool reading) {
    const size_t bytes = !flacOutput ? 128 * 1024 : reading ? 0 : 64 * 1024;
    const size_t blocks = std::clamp<size_t>(bytes / (TARGETON_BLOCK_SAMPLES * form.FrameBytes()), 1, 4);
    const int inFlight = !(flacInput || flacOutput) ? 4 : reading && flacOutput ? 2 : 3;
    return {static_cast<sf_count_t>(blocks * TARGETON_BLOCK_SAMPLES), inFlight};
}

// Reading, the effect and writing overlap on three threads unless
// TARGETON_PIPELINE=0 (for comparing outputs: they are the same bytes).
bool PipelineWanted() {
    const char* setting = std::getenv("TARGETON_PIPELINE");
    return !(setting && std::string(setting) == "0");
}

Container ContainerFor(const std::string& output, const ProcessOptions& options, int inputFormat) {
    if (options.type) return *options.type;
    if (auto byName = ContainerOfPath(output)) return *byName;
    // The input's own container (analyze): a lossy one with its codec, as
    // an output of that container would have it.
    const int major = inputFormat & SF_FORMAT_TYPEMASK;
    const bool lossy = major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    return Container{"input's", major, lossy ? inputFormat & SF_FORMAT_SUBMASK : 0, false};
}

// --- Open and check -------------------------------------------------------

// Whether libsndfile's encoder of an integer format clips beyond full scale
// when told to (PCM, and FLAC's PCM). The others do not: A-law and u-law look
// the sample up in a table past its end, the adaptive codecs (IMA and MS
// ADPCM, GSM, G.72x, ...) wrap; the host clamps what goes into them.
bool ClampsItself(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return true;
        default:
            return false;
    }
}

// MP3 holds no stream without frames, and libsndfile's Opus encoder writes
// one that decoders refuse: an input without sound is refused for them.
bool HoldsNoEmptyStream(int format) {
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
}
std::string EmptyRefusal(int format) {
    return std::string((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "an Opus" : "an MP3") +
           " file cannot be empty; nothing was written";
}

// A WAV header as other programs write it into a pipe: the RIFF and data
// sizes 0xFFFFFFFF, "to the end".
void MarkWaveOpenEnded(unsigned char* header, size_t size) {
    const auto put = [&](size_t at) {
        if (at + 4 <= size) std::memset(header + at, 0xFF, 4);
    };
    put(4);
    if (const int64_t data = SoundChunkIn(SF_FORMAT_WAV, header, size); data >= 0) put(static_cast<size_t>(data) + 4);
}

Input OpenInput(const std::string& name) {
    Input in{name, {}, InputSource::Open(name), nullptr, std::nullopt};
    std::string error;
    int code = 0;
    in.sound.reset(OpenSound([&] { return in.source->OpenSound(in.info); }, error, &code));
    if (!in.sound) throw HostError((name == "-" ? "-: standard input" : name) + ": " + InputOpenReason(code, error));
    if (in.info.channels < 1 || in.info.channels > 2)
        throw HostError(name + ": " + std::to_string(in.info.channels) + " channels; Targeton processes one or two");
    if (auto cut = HeaderProblem(in.sound.get())) throw HostError(name + ": " + *cut);
    // libsndfile gives SF_COUNT_MAX frames for a length the header leaves unstated.
    in.lengthUnstated = in.info.frames == SF_COUNT_MAX;
    if (!in.source->LengthKnown() || in.lengthUnstated) in.info.frames = 0;  // a stream to its end
    const int major = in.info.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)
        in.extensible = ReadWaveExtensible(in.source->MetadataDescriptor());
    return in;
}

// The output's format from the input's and the options, checked before any
// file is opened; then the file, unless analysing.
void OpenOutput(Output& out, const Input& in, const std::string& name, const ProcessOptions& options) {
    out.name = name;
    out.info = in.info;
    out.info.format = OutputFormatCode(in.info.format, ContainerFor(name, options, in.info.format), options.format,
                                       in.info.channels, in.info.samplerate, name);
    out.info.frames = 0;
    // A WAVE_FORMAT_EXTENSIBLE input gives an extensible WAV, keeping its
    // channel mask, and its valid bits where the output's samples hold them.
    // (RF64's format chunk is an extensible one as libsndfile writes it.)
    std::optional<WaveExtensible> extensible = in.extensible;
    const int outMajor = out.info.format & SF_FORMAT_TYPEMASK;
    if (extensible && outMajor == SF_FORMAT_WAV)
        out.info.format = (out.info.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;
    if (extensible && outMajor != SF_FORMAT_WAV && outMajor != SF_FORMAT_RF64) {
        out.lostFormat = "the channel mask and valid bits of the input's format: " + ContainerNameOf(out.info.format) +
                         " holds neither as the host writes it";
        extensible.reset();
    }
    if (extensible) {
        int bits = IntegerBits(out.info.format);
        const int subtype = out.info.format & SF_FORMAT_SUBMASK;
        if (bits == 0) bits = subtype == SF_FORMAT_DOUBLE ? 64 : 32;  // float: every bit valid
        const bool integer = IntegerBits(out.info.format) > 0;
        extensible->validBits = integer ? std::min(extensible->validBits, bits) : bits;
        if (integer && extensible->validBits < bits) out.validBits = extensible->validBits;
        out.extensible = extensible;
    }
    if (!sf_format_check(&out.info)) throw HostError(name + ": that sample format does not fit the container");
    const bool empty = in.info.frames == 0 && !in.lengthUnstated && (!in.source || in.source->LengthKnown());
    if (empty && name != "-" && HoldsNoEmptyStream(out.info.format))
        throw HostError(name + ": the input holds no sound, and " + EmptyRefusal(out.info.format));
    if (options.write) {
        out.metadata.emplace(in.source ? in.source->MetadataDescriptor() : -1, in.info.format, out.info.format,
                             in.info.frames, in.info.samplerate, in.name, options.metadata, extensible);
        if (!out.lostFormat.empty()) out.metadata->NameNotCarried(out.lostFormat);
        const bool toStdout = name == "-";
        // Standard output into a pipe as libsndfile's own descriptor, which it
        // knows to be one (it writes AU there without seeking back to the
        // header); into a file through the checked stream, as any output.
        struct stat status;
        const bool stdoutIsFile = toStdout && ::fstat(1, &status) == 0 && S_ISREG(status.st_mode);
        std::string error;
        if (stdoutIsFile) {
            out.stream.emplace(1);
            out.metadata->Prepare(*out.stream);
            out.sound.reset(OpenSound([&] { return out.stream->Open(out.info); }, error));
        } else if (toStdout && (out.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            // libsndfile writes no WAV into a pipe; the stream holds its
            // header until the sound begins and marks its sizes open-ended.
            out.stream.emplace(1);
            out.stream->StreamTo(MarkWaveOpenEnded);
            out.metadata->Prepare(*out.stream);
            out.sound.reset(OpenSound([&] { return out.stream->Open(out.info); }, error));
            // A PEAK chunk would be sent before the peaks are known.
            if (out.sound) sf_command(out.sound.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        } else if (toStdout) {
            // (A copy: libsndfile closes the descriptor of an open that fails.)
            out.sound.reset(OpenSound(
                [&]() -> SNDFILE* {
                    const int copy = ::fcntl(1, F_DUPFD_CLOEXEC, 0);
                    return copy < 0 ? nullptr : sf_open_fd(copy, SFM_WRITE, &out.info, SF_TRUE);
                },
                error));
        } else {
            out.file.emplace(name);
            out.stream.emplace(out.file->Descriptor());
            out.metadata->Prepare(*out.stream);
            out.sound.reset(OpenSound([&] { return out.stream->Open(out.info); }, error));
        }
        if (!out.sound)
            throw HostError(name + ": " +
                            (out.stream && !out.stream->Failure().empty() ? out.stream->Failure() : error));
    }
    out.integer = !options.write || IsIntegerFormat(out.info.format);
    if (out.sound && out.integer) sf_command(out.sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// --- The flow of frames ---------------------------------------------------

// The main thread's working buffers: one block per channel and one of
// interleaved frames as read, in one allocation, each 256 bytes further into
// its 4 KiB page than the one before. Loads from one buffer then never wait
// on stores to another at the same page offset (which cost the pipeline a
// third of its speed where the allocator placed them so).
struct BlockBuffers {
    static constexpr size_t kStagger = 32;  // doubles
    std::vector<double> storage = std::vector<double>(4 * TARGETON_BLOCK_SAMPLES + 3 * kStagger);
    double* left = storage.data();
    double* right = left + TARGETON_BLOCK_SAMPLES + kStagger;
    double* frames = right + TARGETON_BLOCK_SAMPLES + kStagger;  // room for two channels of doubles
};

// The pull function's state: reads frames into the buffers of the block it
// is handed and meters them on the way in.
struct Source {
    FrameForm form;
    FrameReader read;
    ReadAhead* ahead = nullptr;  // reading on a thread of its own, when set
    ChannelMeter* meters;
    double* frames;  // interleaved, as read
    bool failed = false;
    LoudnessMeter* loudness = nullptr;  // the input's, when measured

    static uint32_t TARGETON_CALL Pull(uintptr_t context, SampleBlock* block) {
        return reinterpret_cast<Source*>(context)->Read(*block);
    }
    // The host hands the effect blocks with both channels of a stereo file.
    uint32_t Read(SampleBlock& block) {
        const sf_count_t got = ahead ? ahead->Read(frames, block.Count) : read(frames, block.Count);
        if (got < 0) failed = true;
        const size_t count = got > 0 ? static_cast<size_t>(got) : 0;
        BlockLevel levels[2];
        form.Split(frames, count, block.Left, block.Right, levels);
        meters[0].Input(levels[0]);
        meters[1].Input(levels[1]);
        if (loudness) loudness->Add(block.Left, block.Right, count, false);
        return static_cast<uint32_t>(count);
    }
};

// Frames the writers below change at a time, in scratch of their own: 16 KiB
// of stereo doubles, not a pipeline block's worth on the writing thread.
constexpr sf_count_t kScratchFrames = 1024;

// Doubles written as integers of `validBits` bits in the high bits of each
// sample, the rest zero: an extensible output's samples hold no more than
// its header says are valid.
FrameWriter QuantisingWriter(SNDFILE* file, const FrameForm& form, int validBits) {
    const size_t channels = form.FrameBytes() / sizeof(double);
    return [file, channels, validBits, samples = std::vector<int32_t>()](const void* in, sf_count_t count) mutable {
        const auto* from = static_cast<const double*>(in);
        samples.resize(kScratchFrames * channels);
        for (sf_count_t done = 0; done < count;) {
            const sf_count_t n = std::min(count - done, kScratchFrames);
            for (size_t i = 0; i < static_cast<size_t>(n) * channels; ++i)
                samples[i] = QuantisedSample(from[static_cast<size_t>(done) * channels + i], validBits);
            if (sf_writef_int(file, samples.data(), n) != n) return false;
            done += n;
        }
        return true;
    };
}

// A sample clamped to full scale as libsndfile's clipping PCM writers clip
// it: infinities to full scale of their sign, NaN to negative full scale.
inline double Clamped(double v) { return v > 1.0 ? 1.0 : v >= -1.0 ? v : -1.0; }

// libsndfile's FLAC encoder clips beyond full scale, but hands NaN on to
// libFLAC as a sample beyond the format's range, which fails the whole write
// ("No Error."). Into FLAC a NaN goes as a value below full scale, which the
// encoder writes as negative full scale: what the PCM writers make of NaN.
bool PassesNanOn(int format) { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC; }
inline double NanAsBelowFullScale(double v) { return v != v ? -2.0 : v; }

// Doubles changed by `change` on their way into `write`, a few frames at a
// time (the encoder buffers them as it would a whole block). `change` is a
// lambda, inlined in the loop: through a function pointer the loop cost FLAC
// runs 5 % of their time.
template <typename Change>
FrameWriter ChangingWriter(FrameWriter write, const FrameForm& form, Change change) {
    const size_t channels = form.FrameBytes() / sizeof(double);
    return [write = std::move(write), channels, change, samples = std::vector<double>()](const void* in,
                                                                                         sf_count_t count) mutable {
        const auto* from = static_cast<const double*>(in);
        samples.resize(kScratchFrames * channels);
        for (sf_count_t done = 0; done < count;) {
            const sf_count_t n = std::min(count - done, kScratchFrames);
            for (size_t i = 0; i < static_cast<size_t>(n) * channels; ++i)
                samples[i] = change(from[static_cast<size_t>(done) * channels + i]);
            if (!write(samples.data(), n)) return false;
            done += n;
        }
        return true;
    };
}

// Doubles with NaN replaced so on their way into `write` (PassesNanOn).
FrameWriter NanReplacingWriter(FrameWriter write, const FrameForm& form) {
    return ChangingWriter(std::move(write), form, [](double v) { return NanAsBelowFullScale(v); });
}

// Doubles clamped to full scale on their way into `write`, for an encoder
// that does not clip (ClampsItself).
FrameWriter ClampingWriter(FrameWriter write, const FrameForm& form) {
    return ChangingWriter(std::move(write), form, [](double v) { return Clamped(v); });
}

// Where processed frames go: written here, or handed to the writing thread.
class Sink {
public:
    // Through a writing thread when `pipeline` is set, in blocks of its shape.
    Sink(Output& out, FrameForm form, std::optional<PipelineShape> pipeline) : out(out), form(form) {
        if (!out.sound) return;
        write =
            out.validBits > 0 ? QuantisingWriter(out.sound.get(), form, out.validBits) : form.WriterOf(out.sound.get());
        if (out.clamp && form.Doubles()) write = ClampingWriter(std::move(write), form);
        if (out.integer && out.validBits == 0 && form.Doubles() && PassesNanOn(out.info.format))
            write = NanReplacingWriter(std::move(write), form);
        if (!pipeline) {
            frames.resize((TARGETON_BLOCK_SAMPLES * form.FrameBytes() + sizeof(double) - 1) / sizeof(double));
            return;
        }
        OutputFile* flushed = out.file ? &*out.file : nullptr;
        const Output* const described = &out;
        behind.emplace(
            write, [described] { return described->Why(); }, form.FrameBytes(), pipeline->frames, pipeline->blocks,
            [flushed](int64_t written) {
                // Hand the written range to the kernel every few MB, so that the
                // flush before the rename has little left to wait for.
                if (flushed && written % kFramesPerWriteBack == 0) flushed->StartWriteBack();
            });
    }

    void Put(const double* left, const double* right, uint32_t count, int64_t framesBefore) {
        if (!out.sound) return;
        void* const target = behind ? behind->Next(count) : frames.data();
        form.Join(left, right, count, target);
        if (behind) {
            behind->Submit(count);
            if (behind->Failed()) Drain();  // stop reading: the output cannot be written
            return;
        }
        if (!write(target, count)) throw HostError(out.name + ": " + out.Why());
        if (out.file && (framesBefore + count) % kFramesPerWriteBack == 0) out.file->StartWriteBack();
    }

    // Waits for the writing thread; throws what it met.
    void Drain() {
        std::string error;
        if (behind && !behind->Finish(error)) throw HostError(out.name + ": " + error);
    }

    // Once drained: the writing thread's pool and the writer's scratch go
    // back before the output is finished (the peaks' encoder in memory).
    void Release() {
        behind.reset();
        write = nullptr;
        frames = {};
    }

private:
    Output& out;
    FrameForm form;
    FrameWriter write;
    std::vector<double> frames;  // one block, interleaved, when writing here
    std::optional<WriteBehind> behind;
};

// Every block through the effect (or around it, with bypass), metered out.
void Flow(Instance& instance, Input& in, Source& source, Sink& sink, const BlockBuffers& buffers,
          ChannelMeter meters[2], LoudnessMeter* loudness, bool integer, const ProcessOptions& options,
          FileReport& report) {
    const int channels = in.info.channels;
    double* const left = buffers.left;
    double* const right = buffers.right;
    for (;;) {
        SampleBlock block{TARGETON_BLOCK_SAMPLES, left, channels == 2 ? right : nullptr};
        const uint32_t frames =
            options.bypass ? Source::Pull(reinterpret_cast<uintptr_t>(&source), &block) : instance.Process(block);
        if (source.failed) throw HostError(in.name + ": " + InputReadReason(in.sound.get()));
        if (frames == 0) break;
        const double* channel[2] = {left, right};
        for (int c = 0; c < channels; ++c) meters[c].Output(channel[c], frames, integer);
        // As the file holds it: an integer format clips.
        if (loudness) loudness->Add(left, right, frames, integer);
        if (options.collectBlocks) {
            BlockLevels b;
            b.time = static_cast<double>(report.frames) / in.info.samplerate;
            for (int c = 0; c < channels; ++c) {
                b.inputPeak[c] = meters[c].BlockInputPeak();
                b.outputPeak[c] = meters[c].BlockOutputPeak();
                b.gain[c] = BlockGain(b.inputPeak[c], b.outputPeak[c]);
            }
            report.blocks.push_back(b);
        }
        sink.Put(left, right, frames, report.frames);
        report.frames += frames;
        if (options.progress) options.progress(report.frames, in.info.frames, in.info.samplerate);
    }
}

// --- Finish ----------------------------------------------------------------

// Whether the output's encoding holds each sample by itself (PCM, float,
// A-law, u-law; FLAC and ALAC losslessly), so that what it makes of the
// effect's largest and smallest samples is what it makes of the peak. Lossy
// and adaptive codecs (Vorbis, Opus, MP3, ADPCM, GSM...) do not.
bool HoldsSampleBySample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_ALAC_16:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_ALAC_32:
            return true;
        default:
            return false;
    }
}

using ChannelPeaks = std::array<double, 2>;

// The peak of each channel as the output's format holds it: the effect's
// largest and smallest samples (and a NaN where it gave any) written in
// memory in the output's format, as the output's own writer writes them
// (clipped by libsndfile or the host, or quantised to the valid bits), and
// read back as any reader of the file reads them. None where that fails.
std::optional<ChannelPeaks> HeldPeaks(const Output& out, const ChannelMeter meters[2]) {
    const int channels = out.info.channels;
    constexpr sf_count_t kFrames = 3;
    std::vector<double> frames(static_cast<size_t>(kFrames * channels), 0.0);
    for (int c = 0; c < channels; ++c) {
        frames[static_cast<size_t>(c)] = meters[c].OutputMost();
        frames[static_cast<size_t>(channels + c)] = meters[c].OutputLeast();
        if (meters[c].NanOutput() > 0) frames[static_cast<size_t>(2 * channels + c)] = std::nan("");
    }
    if (out.clamp)
        for (double& v : frames) v = Clamped(v);
    if (out.integer && out.validBits == 0 && PassesNanOn(out.info.format))
        for (double& v : frames) v = NanAsBelowFullScale(v);
    MemorySoundFile memory;
    SF_INFO info = out.info;
    info.frames = 0;
    std::string error;
    SoundFile writer(OpenSound([&] { return memory.Open(SFM_WRITE, info); }, error));
    if (!writer) return std::nullopt;
    if (out.integer) sf_command(writer.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bool written;
    if (out.validBits > 0) {
        std::vector<int32_t> samples(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) samples[i] = QuantisedSample(frames[i], out.validBits);
        written = sf_writef_int(writer.get(), samples.data(), kFrames) == kFrames;
    } else {
        written = sf_writef_double(writer.get(), frames.data(), kFrames) == kFrames;
    }
    if (sf_close(writer.release()) != 0 || !written) return std::nullopt;
    SF_INFO back{};
    SoundFile reader(OpenSound([&] { return memory.Open(SFM_READ, back); }, error));
    if (!reader || back.channels != channels) return std::nullopt;
    std::vector<double> held(frames.size(), 0.0);
    if (sf_readf_double(reader.get(), held.data(), kFrames) != kFrames) return std::nullopt;
    ChannelPeaks peaks{0, 0};
    for (int c = 0; c < channels; ++c)
        for (sf_count_t f = 0; f < kFrames; ++f) {
            const double a = std::fabs(held[static_cast<size_t>(f * channels + c)]);
            if (a > peaks[static_cast<size_t>(c)]) peaks[static_cast<size_t>(c)] = a;  // NaN stays out
        }
    return peaks;
}

// The peak of each channel of the committed output, decoded again with
// libsndfile (a lossy codec's output is what a player decodes). Read by
// name, read-only. None where it does not decode.
std::optional<ChannelPeaks> DecodedPeaks(const std::string& name, int channels) {
    SF_INFO info{};
    std::string error;
    SoundFile file(OpenSound([&] { return sf_open(name.c_str(), SFM_READ, &info); }, error));
    if (!file || info.channels != channels) return std::nullopt;
    constexpr sf_count_t kFrames = 4096;
    std::vector<double> buffer(static_cast<size_t>(kFrames * channels));
    ChannelPeaks peaks{0, 0};
    for (sf_count_t n; (n = sf_readf_double(file.get(), buffer.data(), kFrames)) > 0;)
        for (sf_count_t f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c) {
                const double a = std::fabs(buffer[static_cast<size_t>(f * channels + c)]);
                if (a > peaks[static_cast<size_t>(c)]) peaks[static_cast<size_t>(c)] = a;
            }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) return std::nullopt;
    return peaks;
}

// libsndfile's MP3 and FLAC encoders start with the first frame written: for
// an input without sound FLAC gets an empty stream (headers, no frames) by a
// write of none; MP3 holds no stream without frames and is refused.
void FinishEmpty(Output& out, const FileReport& report) {
    if (report.frames > 0) return;
    const int major = out.info.format & SF_FORMAT_TYPEMASK;
    if (HoldsNoEmptyStream(out.info.format))
        throw HostError(out.name + ": the input holds no sound, and " + EmptyRefusal(out.info.format));
    if (major == SF_FORMAT_FLAC) {
        const double none[2] = {0, 0};
        sf_command(out.sound.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
        if (sf_writef_double(out.sound.get(), none, 0) != 0) throw HostError(out.name + ": " + out.Why());
    }
}

// sf_close writes the final header; Commit then flushes the file once and
// renames it into place.
void Commit(Output& out, int64_t frames, const Loudness* measured) {
    const int closeError = sf_close(out.sound.release());
    if (out.stream) out.stream->FinishStream();
    if (closeError != 0 || (out.stream && !out.stream->Failure().empty()))
        throw HostError(out.name + ": " + out.Why(closeError));
    // No container is an empty file: an encoder that could not start (FLAC
    // at a rate it takes no stream of, given no frames) reports nothing.
    struct stat written;
    if (out.file && ::fstat(out.file->Descriptor(), &written) == 0 && written.st_size == 0)
        throw HostError(out.name + ": the encoder wrote nothing for this input (" +
                        std::to_string(out.info.samplerate) + " Hz, " + std::to_string(out.info.channels) +
                        (out.info.channels == 1 ? " channel" : " channels") + "); nothing was written");
    // What goes in once the sound is there (FLAC blocks, Ogg and MP3 tags),
    // into a file: a pipe takes only what went into its header.
    struct stat target;
    const int fd = out.file ? out.file->Descriptor() : 1;
    if (out.metadata && (out.file || (::fstat(1, &target) == 0 && S_ISREG(target.st_mode))))
        out.metadata->Finish(fd, out.name, frames, measured, out.stream ? out.stream->SplicedAt() : -1);
    if (out.file) out.file->Commit();
}

}  // namespace

FileReport ProcessFile(Instance& instance, const std::string& input, const std::string& output,
                       const ProcessOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    Input in = OpenInput(input);
    Output out;
    OpenOutput(out, in, output, options);
    FileReport report = ProcessOpened(instance, in, out, options);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

FileReport ProcessOpened(Instance& instance, Input& in, Output& out, const ProcessOptions& options) {
    const std::string& input = in.name;
    const std::string& output = out.name;
    const int channels = in.info.channels;

    // The file's own 16-bit samples where an end is 16-bit PCM and the
    // conversions agree with this libsndfile.
    // The file's own floats where an end holds 32-bit floats. 24-bit PCM as
    // libsndfile's integers where an end is 24-bit PCM and they agree.
    const FrameForm inForm(channels, pcm16::Is16Bit(in.info.format) && pcm16::Available(),
                           IsFloat32(in.info.format) && Float32PathWanted(),
                           pcm24::Is24BitPcm(in.info.format) && pcm24::Available());
    const bool plainInteger = out.sound && out.integer && out.validBits == 0;
    const FrameForm outForm(
        channels, plainInteger && pcm16::Writes16BitAsPcm(out.info.format) && pcm16::Available(),
        out.sound && !out.integer && out.validBits == 0 && IsFloat32(out.info.format) && Float32PathWanted(),
        plainInteger && pcm24::Is24BitPcm(out.info.format) && pcm24::Available());
    out.clamp = out.sound && out.integer && out.validBits == 0 && !ClampsItself(out.info.format);
    ChannelMeter meters[2];
    const BlockBuffers buffers;
    Source source{inForm, inForm.ReaderOf(in.sound.get()), nullptr, meters, buffers.frames, false};
    if (!options.bypass &&
        !instance.OpenStream(static_cast<uint16_t>(channels), &Source::Pull, reinterpret_cast<uintptr_t>(&source)))
        throw HostError(input + ": the plug-in cannot open a stream");

    FileReport report;
    report.input = input;
    report.output = output;
    report.sampleRate = in.info.samplerate;
    report.channels = channels;
    report.inputFormat.container = ContainerNameOf(in.info.format);
    report.inputFormat.sampleFormat = SampleFormatNameOf(in.info.format);
    if (in.extensible) {
        report.inputFormat.validBits = in.extensible->validBits;
        report.inputFormat.channelMask = in.extensible->channelMask;
    }
    report.effect = !options.bypass;
    if (report.effect) {
        const EffectValues values = instance.Values();
        report.targetLeft = values.TargL;
        report.targetRight = values.TargR;
        report.lock = values.LochCh != 0;
    }
    const bool pipeline = options.pipeline && PipelineWanted();
    const bool flacInput = (in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    const bool flacOutput = out.sound && (out.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    std::optional<ReadAhead> ahead;
    if (pipeline) {
        const PipelineShape shape = PipelineShapeOf(inForm, flacInput, flacOutput, /*reading=*/true);
        ahead.emplace(source.read, inForm.FrameBytes(), shape.frames, shape.blocks);
        source.ahead = &*ahead;
    }
    std::optional<LoudnessMeter> inputLoudness, outputLoudness;
    if (options.loudness) {
        inputLoudness.emplace(channels, in.info.samplerate);
        outputLoudness.emplace(channels, in.info.samplerate);
        source.loudness = &*inputLoudness;
    }
    Sink sink(
        out, outForm,
        pipeline ? std::optional(PipelineShapeOf(outForm, flacInput, flacOutput, /*reading=*/false)) : std::nullopt);
    Flow(instance, in, source, sink, buffers, meters, outputLoudness ? &*outputLoudness : nullptr, out.integer, options,
         report);
    if (!options.bypass) instance.CloseStream();
    sink.Drain();
    // The sound has all gone through: the pipeline's blocks are given back.
    sink.Release();
    source.ahead = nullptr;
    ahead.reset();
    if (in.info.frames > 0 && report.frames < in.info.frames)
        throw HostError(input + ": the file ends after " + std::to_string(report.frames) + " of its " +
                        std::to_string(in.info.frames) + " frames");
    ReportChannels(meters, report);
    if (inputLoudness) report.inputLoudness = inputLoudness->Result();
    if (outputLoudness) report.outputLoudness = outputLoudness->Result();
    report.integerOutput = out.integer;
    // A stream read as it comes brings its chunks after the sound too late.
    if (out.metadata && in.source && in.source->Streamed() && in.source->LengthKnown()) {
        constexpr int64_t kMostLooked = 64 << 20;
        if (const int64_t after = in.source->BytesAfterTheSound(kMostLooked); after > 0)
            out.metadata->NameNotCarried((after >= kMostLooked ? "more than " : "") + std::to_string(after) +
                                         " bytes after the sound of a stream read as it comes (chunks there arrive "
                                         "after the output's header is written)");
    }
    if (out.sound) {
        report.container = ContainerNameOf(out.info.format);
        report.sampleFormat = SampleFormatNameOf(out.info.format);
        std::optional<ChannelPeaks> peaks;
        if (HoldsSampleBySample(out.info.format)) peaks = HeldPeaks(out, meters);
        if (peaks) report.outputPeaks = PeakSource::Samples;
        FinishEmpty(out, report);
        Commit(out, report.frames, report.outputLoudness ? &*report.outputLoudness : nullptr);
        if (!peaks && out.file) {
            peaks = DecodedPeaks(output, channels);
            if (peaks) report.outputPeaks = PeakSource::Decoded;
        }
        if (peaks)
            for (int c = 0; c < channels; ++c) report.channel[c].outputPeak = (*peaks)[static_cast<size_t>(c)];
        if (out.metadata) report.metadata = out.metadata->Report();
        if (out.extensible) {
            report.validBits = out.extensible->validBits;
            report.channelMask = out.extensible->channelMask;
        }
    } else {
        report.output.clear();
    }
    report.warnings = WarningsOf(report);
    return report;
}

}  // namespace host
