#include "sound/sound_file_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/errors.h"
#include "sound/streams/containers.h"
#include "sound/streams/memory_sound_file.h"

namespace host {
namespace {

constexpr int64_t kFramesPerWriteBack = 256 * TARGETON_BLOCK_SAMPLES;  // about 4 MB of 16-bit stereo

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

// The lossy encoders take no NaN or infinity: LAME aborts the process on
// one, and Vorbis spreads it over its block as noise far beyond full scale.
// Into them non-finite samples go as the PCM writers write them (full scale
// of their sign, NaN as negative full scale); finite ones as they are, since
// a lossy output holds samples beyond full scale.
bool TakesNoNonFinite(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return true;
        default:
            return false;
    }
}
inline double Finite(double v) { return std::isfinite(v) ? v : Clamped(v); }

// Doubles made finite so on their way into `write` (TakesNoNonFinite), in
// one write of as many frames as given: libsndfile's Vorbis encoder cuts
// its pages by the writes it gets, so smaller writes would change the file.
FrameWriter FiniteWriter(FrameWriter write, const FrameForm& form) {
    const size_t channels = form.FrameBytes() / sizeof(double);
    return [write = std::move(write), channels, samples = std::vector<double>()](const void* in,
                                                                                sf_count_t count) mutable {
        const auto* from = static_cast<const double*>(in);
        const size_t n = static_cast<size_t>(count) * channels;
        if (std::all_of(from, from + n, [](double v) { return std::isfinite(v); })) return write(in, count);
        samples.assign(from, from + n);
        for (double& v : samples) v = Finite(v);
        return write(samples.data(), count);
    };
}

// Doubles clamped to full scale on their way into `write`, for an encoder
// that does not clip (ClampsItself).
FrameWriter ClampingWriter(FrameWriter write, const FrameForm& form) {
    return ChangingWriter(std::move(write), form, [](double v) { return Clamped(v); });
}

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

// The peak of each channel of the committed output, decoded again with
// libsndfile (a lossy codec's output is what a player decodes). Read by
// name, read-only. None where it does not decode.
std::optional<ChannelPeaks> DecodedPeaksOf(const std::string& name, int channels) {
    SF_INFO info{};
    std::string error;
    SoundFile file(OpenSound([&] { return sf_open(name.c_str(), SFM_READ, &info); }, error));
    if (!file || info.channels != channels) return std::nullopt;
    constexpr sf_count_t kFrames = 4096;
    std::vector<double> buffer(static_cast<size_t>(kFrames * channels));
    ChannelPeaks peaks(static_cast<size_t>(channels), 0.0);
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
void FinishEmpty(Output& out, int64_t frames) {
    if (frames > 0) return;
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

bool HoldsNoEmptyStream(int format) {
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
}
std::string EmptyRefusal(int format) {
    return std::string((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "an Opus" : "an MP3") +
           " file cannot be empty; nothing was written";
}

SoundFileWriter::SoundFileWriter(Output& out, const FrameForm& form, std::optional<PipelineShape> pipeline)
    : out(out), form(form) {
    write = out.validBits > 0 ? QuantisingWriter(out.sound.get(), form, out.validBits) : form.WriterOf(out.sound.get());
    if (out.clamp && form.Doubles()) write = ClampingWriter(std::move(write), form);
    if (out.integer && out.validBits == 0 && form.Doubles() && PassesNanOn(out.info.format))
        write = NanReplacingWriter(std::move(write), form);
    if (form.Doubles() && TakesNoNonFinite(out.info.format)) write = FiniteWriter(std::move(write), form);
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

void SoundFileWriter::Put(const double* const* channel, size_t count, int64_t framesBefore) {
    const auto n = static_cast<sf_count_t>(count);
    void* const target = behind ? behind->Next(n) : frames.data();
    form.Join(channel, count, target);
    if (behind) {
        behind->Submit(n);
        if (behind->Failed()) Drain();  // stop reading: the output cannot be written
        return;
    }
    if (!write(target, n)) throw HostError(out.name + ": " + out.Why());
    if (out.file && (framesBefore + n) % kFramesPerWriteBack == 0) out.file->StartWriteBack();
}

// Waits for the writing thread and throws what it met; then the thread's
// pool and the writer's scratch go back before the output is finished (the
// peaks' encoder in memory).
void SoundFileWriter::Drain() {
    std::string error;
    if (behind && !behind->Finish(error)) throw HostError(out.name + ": " + error);
    behind.reset();
    write = nullptr;
    frames = {};
}

void SoundFileWriter::NameNotCarried(const std::string& what) {
    if (out.metadata) out.metadata->NameNotCarried(what);
}

// What the output's format makes of the samples: written in memory in that
// format as the output's own writer writes them (clipped by libsndfile or the
// host, or quantised to the valid bits), and read back as any reader of the
// file reads them.
std::optional<std::vector<double>> SoundFileWriter::HeldSamples(const std::vector<double>& samples,
                                                                size_t count) const {
    if (!HoldsSampleBySample(out.info.format)) return std::nullopt;
    const int channels = out.info.channels;
    const auto kFrames = static_cast<sf_count_t>(count);
    std::vector<double> frames = samples;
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
        std::vector<int32_t> quantised(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) quantised[i] = QuantisedSample(frames[i], out.validBits);
        written = sf_writef_int(writer.get(), quantised.data(), kFrames) == kFrames;
    } else {
        written = sf_writef_double(writer.get(), frames.data(), kFrames) == kFrames;
    }
    if (sf_close(writer.release()) != 0 || !written) return std::nullopt;
    SF_INFO back{};
    SoundFile reader(OpenSound([&] { return memory.Open(SFM_READ, back); }, error));
    if (!reader || back.channels != channels) return std::nullopt;
    std::vector<double> held(frames.size(), 0.0);
    if (sf_readf_double(reader.get(), held.data(), kFrames) != kFrames) return std::nullopt;
    return held;
}

void SoundFileWriter::Finish(int64_t frames, const Loudness* measured, FileReport& report) {
    report.container = ContainerNameOf(out.info.format);
    report.sampleFormat = SampleFormatNameOf(out.info.format);
    FinishEmpty(out, frames);
    Commit(out, frames, measured);
    if (out.metadata) report.metadata = out.metadata->Report();
    report.resampledWhy = out.resampledWhy;
    if (out.encoder) {
        const EncoderSetting& e = *out.encoder;
        report.encoder = EncoderReport{EncoderName(e.codec), ModeName(e.mode), e.quality, e.kbps, SettingText(e),
                                       e.from, e.note};
    }
    if (out.extensible) {
        report.validBits = out.extensible->validBits;
        report.channelMask = out.extensible->channelMask;
    }
    if (!out.extensible && out.channelMask != 0) report.channelMask = out.channelMask;
}

std::optional<ChannelPeaks> SoundFileWriter::DecodedPeaks() const {
    if (!out.file) return std::nullopt;
    return DecodedPeaksOf(out.name, out.info.channels);
}

}  // namespace host
