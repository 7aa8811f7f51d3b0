#include "sound/file_processing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/errors.h"
#include "base/parallel_jobs.h"
#include "base/users_files.h"
#include "sound/flow/channel_layout.h"
#include "sound/flow/flow.h"
#include "sound/flow/reordered.h"
#include "sound/metadata/flac_metadata.h"
#include "targeton/value_text.h"
#include "sound/flow/primed_reader.h"
#include "sound/metadata/riff_chunks.h"
#include "sound/ogg/ogg_link_reader.h"
#include "sound/resample/resampling_writer.h"
#include "sound/samples/block_pipeline.h"
#include "sound/samples/frame_io.h"
#include "sound/samples/pcm16_samples.h"
#include "sound/samples/pcm24_samples.h"
#include "sound/sound_file_reader.h"
#include "sound/sound_file_writer.h"
#include "sound/streams/containers.h"
#include "sound/streams/output_stream.h"
#include "sound/streams/riff_stream.h"
#include "sound/streams/sound_file.h"
#include "sound/streams/wave_format.h"

namespace host {
namespace {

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
    if (options.inPlace)
        if (auto own = ContainerNamed(ContainerNameOf(inputFormat))) return *own;
    if (auto byName = ContainerOfPath(output)) return *byName;
    // The input's own container (analyze): a lossy one with its codec, as
    // an output of that container would have it.
    const int major = inputFormat & SF_FORMAT_TYPEMASK;
    const bool lossy = major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    return Container{"input's", major, lossy ? inputFormat & SF_FORMAT_SUBMASK : 0, false};
}

// --- Open and check -------------------------------------------------------

// A WAV header as other programs write it into a pipe: the RIFF and data
// sizes 0xFFFFFFFF, "to the end".
void MarkWaveOpenEnded(unsigned char* header, size_t size) {
    const auto put = [&](size_t at) {
        if (at + 4 <= size) std::memset(header + at, 0xFF, 4);
    };
    put(4);
    if (const int64_t data = SoundChunkIn(SF_FORMAT_WAV, header, size); data >= 0) put(static_cast<size_t>(data) + 4);
}

// Whether an Ogg stream in `fd` goes on under a serial number after a page
// that ended the logical stream of that number: links that share a serial
// are one link to libvorbisfile and libsndfile alike, which read the first
// and stop there. (Other streams' pages, multiplexed beside it, are not that.)
bool AStreamGoesOnAfterItsEnd(int fd) {
    unsigned char head[27 + 255];
    std::vector<uint32_t> ended;
    for (int64_t at = 0;;) {
        const ssize_t got = ::pread(fd, head, sizeof head, at);
        if (got < 27 || std::memcmp(head, "OggS", 4) != 0) return false;
        const uint32_t serial = Le32(head + 14);
        if (std::find(ended.begin(), ended.end(), serial) != ended.end()) return true;
        const size_t segments = head[26];
        if (static_cast<size_t>(got) < 27 + segments) return false;
        int64_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += head[27 + i];
        if (head[5] & 0x04) ended.push_back(serial);
        at += 27 + static_cast<int64_t>(segments) + body;
    }
}

// An Ogg Vorbis or Opus input of more than one link: libsndfile reads the
// first alone, so the links' own reader reads the whole stream, and `info`
// gives it (the sum of the links' frames; Opus at 48 kHz, as it decodes).
// One link stays libsndfile's. Refused before any output is opened where a
// link's rate or channels are not the first's.
void ReadChainedLinks(Input& in) {
    const int subtype = in.info.format & SF_FORMAT_SUBMASK;
    if ((in.info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG ||
        (subtype != SF_FORMAT_VORBIS && subtype != SF_FORMAT_OPUS) || in.source->Streamed())
        return;
    InputFormat format;
    format.container = ContainerNameOf(in.info.format);
    format.sampleFormat = SampleFormatNameOf(in.info.format);
    std::unique_ptr<OggLinkReader> reader =
        OggLinkReader::Open(in.source->MetadataDescriptor(), subtype == SF_FORMAT_OPUS ? OggCodec::opus : OggCodec::vorbis,
                            in.name, format);
    if (reader && reader->Links().size() < 2 && AStreamGoesOnAfterItsEnd(in.source->MetadataDescriptor()))
        throw HostError(in.name +
                        ": it holds Ogg streams one after the other under one serial number, which cannot be told "
                        "apart: only the first would be read, so nothing is (give each link a serial of its own, "
                        "as oggenc -s does)");
    if (!reader || reader->Links().size() < 2) return;
    if (auto problem = reader->FormatProblem()) throw HostError(*problem);
    in.info.frames = reader->StatedFrames();
    in.info.samplerate = reader->SampleRate();
    in.info.channels = reader->Channels();
    in.chained = std::move(reader);
}

// Whether `fd` begins as an Ogg stream of FLAC (`flac --ogg`): its first
// page's first packet is FLAC's mapping header, "\x7fFLAC". libsndfile takes
// it for a damaged file; the host does not read that encoding.
bool IsOggFlac(int fd) {
    unsigned char page[27 + 255 + 5];
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, page, sizeof page, 0);
    if (got < 27 || std::memcmp(page, "OggS", 4) != 0) return false;
    const size_t packet = 27 + page[26];
    return static_cast<size_t>(got) >= packet + 5 && std::memcmp(page + packet, "\x7f" "FLAC", 5) == 0;
}

// libsndfile's channel map position of each bit of a WAVE channel mask, in
// the mask's order.
constexpr int kMapOfMaskBit[] = {SF_CHANNEL_MAP_LEFT,
                              SF_CHANNEL_MAP_RIGHT,
                              SF_CHANNEL_MAP_CENTER,
                              SF_CHANNEL_MAP_LFE,
                              SF_CHANNEL_MAP_REAR_LEFT,
                              SF_CHANNEL_MAP_REAR_RIGHT,
                              SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                              SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                              SF_CHANNEL_MAP_REAR_CENTER,
                              SF_CHANNEL_MAP_SIDE_LEFT,
                              SF_CHANNEL_MAP_SIDE_RIGHT,
                              SF_CHANNEL_MAP_TOP_CENTER,
                              SF_CHANNEL_MAP_TOP_FRONT_LEFT,
                              SF_CHANNEL_MAP_TOP_FRONT_CENTER,
                              SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
                              SF_CHANNEL_MAP_TOP_REAR_LEFT,
                              SF_CHANNEL_MAP_TOP_REAR_CENTER,
                              SF_CHANNEL_MAP_TOP_REAR_RIGHT};

// libsndfile's channel map (of W64, and of the extensible files) as a mask;
// 0 where a channel has no speaker of WAVE_FORMAT_EXTENSIBLE's.
uint32_t MaskOfChannelMap(SNDFILE* sound, int channels) {
    std::vector<int> map(static_cast<size_t>(channels), 0);
    if (sf_command(sound, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
        return 0;
    uint32_t mask = 0;
    int last = -1;
    for (int speaker : map) {
        int bit = -1;
        for (int b = 0; b < static_cast<int>(std::size(kMapOfMaskBit)); ++b)
            if (kMapOfMaskBit[b] == speaker) bit = b;
        if (bit <= last) return 0;  // not a speaker of the mask, or not in WAVE order
        mask |= 1u << bit;
        last = bit;
    }
    return mask;
}

// The speakers a file of more than two channels states, and whether its
// container orders them otherwise than WAVE order. A one- or two-channel
// file keeps only an extensible header's mask, as it always has.
void ReadSpeakers(Input& in) {
    const int major = in.info.format & SF_FORMAT_TYPEMASK, subtype = in.info.format & SF_FORMAT_SUBMASK;
    if (in.extensible) in.channelMask = in.extensible->channelMask;
    if (in.info.channels <= 2) return;
    if (major == SF_FORMAT_W64) in.channelMask = MaskOfChannelMap(in.sound.get(), in.info.channels);
    if (major == SF_FORMAT_FLAC && in.source->MetadataDescriptor() >= 0) {
        static const std::string kKey = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
        if (auto flac = ReadFlacMetadata(in.source->MetadataDescriptor(), in.name))
            for (const std::string& c : flac->comments)
                if (c.size() > kKey.size() && targeton::text::SameName(c.substr(0, kKey.size()), kKey))
                    in.channelMask = static_cast<uint32_t>(std::strtoul(c.c_str() + kKey.size(), nullptr, 0));
    }
    in.vorbisOrder = major == SF_FORMAT_OGG && (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS) &&
                     !VorbisOrder(in.info.channels).empty();
    if (in.vorbisOrder) in.channelMask = 0;
    // A mask of fewer speakers than channels names the first ones only.
}

Input OpenInput(const std::string& name, bool again) {
    Input in{name, {}, InputSource::Open(name, again), nullptr, std::nullopt, 0, false, false, nullptr};
    std::string error;
    int code = 0;
    in.sound.reset(OpenSound([&] { return in.source->OpenSound(in.info); }, error, &code));
    if (!in.sound) {
        const int fd = in.source->MetadataDescriptor();
        unsigned char head[64];
        const ssize_t got = fd < 0 ? -1 : ::pread(fd, head, sizeof head, 0);
        const std::string reason =
            IsOggFlac(fd) ? "its encoding is not one the host reads (FLAC in an Ogg stream)"
            : got > 0 && IsPlainText(head, static_cast<size_t>(got))
                ? InputOpenReason(SF_ERR_UNRECOGNISED_FORMAT, error)
                : InputOpenReason(code, error);
        throw HostError((name == "-" ? "-: standard input" : name) + ": " + reason);
    }
    if (in.info.channels < 1) throw HostError(name + ": it holds no channels");
    if (auto cut = HeaderProblem(in.sound.get())) throw HostError(name + ": " + *cut);
    // libsndfile gives SF_COUNT_MAX frames for a length the header leaves unstated.
    in.lengthUnstated = in.info.frames == SF_COUNT_MAX;
    if (!in.source->LengthKnown() || in.lengthUnstated) in.info.frames = 0;  // a stream to its end
    ReadChainedLinks(in);
    const int major = in.info.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)
        in.extensible = ReadWaveExtensible(in.source->MetadataDescriptor());
    ReadSpeakers(in);
    return in;
}

// An output whose container cannot hold the input's channels is refused
// before anything is opened, naming the containers that can.
void RefuseChannelsNotHeld(const Container& container, int channels, int rate, const std::string& name) {
    if (channels <= 2) return;
    const auto holds = [&](const Container& c) {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = c.major | (c.requiredSubtype ? c.requiredSubtype : SF_FORMAT_PCM_24);
        if (c.major == SF_FORMAT_MPEG) return false;  // LAME encodes one or two
        return sf_format_check(&info) != 0;
    };
    if (holds(container)) return;
    std::string can;
    for (const std::string& n : ContainerNameList())
        if (auto c = ContainerNamed(n); c && holds(*c)) can += (can.empty() ? "" : ", ") + n;
    throw HostError(name + ": the " + container.name + " container cannot hold " + std::to_string(channels) +
                    " channels; these can: " + can + "; nothing was written");
}

// libsndfile's channel map of `speakers` for a CAF output, which it writes
// into the file's channel layout chunk.
void SetChannelMap(Output& out, const ChannelLayout& speakers) {
    std::vector<int> map;
    for (int bit = 0; bit < 18 && static_cast<int>(map.size()) < speakers.Channels(); ++bit)
        if (speakers.mask & (1u << bit)) map.push_back(kMapOfMaskBit[bit]);
    while (static_cast<int>(map.size()) < speakers.Channels()) map.push_back(SF_CHANNEL_MAP_INVALID);
    sf_command(out.sound.get(), SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
}

// The output's format from the input's and the options, checked before any
// file is opened; then the file, unless analysing.
// The rates libsndfile's Opus encoder takes.
bool OpusTakes(int rate) { return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000; }

// The output's rate: --rate's, else the input's; an Opus output from a rate
// Opus does not hold is resampled to 48 kHz (and says so), where --rate
// asking for such a rate is refused.
int OutputRate(Output& out, const Input& in, const Container& container, const ProcessOptions& options) {
    const bool opus = container.requiredSubtype == SF_FORMAT_OPUS;
    if (options.rate > 0) {
        if (opus && !OpusTakes(options.rate))
            throw HostError(out.name + ": --rate " + std::to_string(options.rate) +
                            ": Opus holds 8000, 12000, 16000, 24000 and 48000 Hz only");
        return options.rate;
    }
    if (!opus || OpusTakes(in.info.samplerate)) return in.info.samplerate;
    out.resampledWhy = "Opus holds 8, 12, 16, 24 and 48 kHz only: resampled from " +
                       std::to_string(in.info.samplerate) + " Hz to 48000 Hz";
    return 48000;
}

// A lossy output's encoder set as the input's own encoding, the options or
// the default say, before anything is written.
void SetEncoder(Output& out, const Input& in, const ProcessOptions& options) {
    const std::optional<InputEncoding> input =
        ReadInputEncoding(in.sound.get(), in.info.format, in.source ? in.source->MetadataDescriptor() : -1);
    out.encoder = ChooseEncoderSetting(out.info.format, out.info.samplerate, out.info.channels, input,
                                       {options.quality, options.bitrateKbps});
    if (out.encoder && out.sound && !ApplyEncoderSetting(out.sound.get(), *out.encoder))
        throw HostError(out.name + ": the " + EncoderName(out.encoder->codec) + " encoder refused its setting (" +
                        SettingText(*out.encoder) + "): " + sf_strerror(out.sound.get()));
}

void OpenOutput(Output& out, const Input& in, const std::string& name, const ProcessOptions& options) {
    out.name = name;
    out.info = in.info;
    const Container container = ContainerFor(name, options, in.info.format);
    RefuseChannelsNotHeld(container, in.info.channels, in.info.samplerate, name);
    out.info.samplerate = options.write ? OutputRate(out, in, container, options) : in.info.samplerate;
    out.info.format = OutputFormatCode(in.info.format, container, options.format, in.info.channels,
                                       out.info.samplerate, name);
    out.info.frames = 0;
    // A WAVE_FORMAT_EXTENSIBLE input gives an extensible WAV, keeping its
    // channel mask, and its valid bits where the output's samples hold them.
    // (RF64's format chunk is an extensible one as libsndfile writes it.)
    // More than two channels always go into an extensible WAV, with the
    // speakers of the input's layout.
    std::optional<WaveExtensible> extensible = in.extensible;
    const int outMajor = out.info.format & SF_FORMAT_TYPEMASK;
    const ChannelLayout speakers = LayoutOf(in.info.channels, in.channelMask, in.channelMask != 0);
    if (in.info.channels > 2 && !extensible && (outMajor == SF_FORMAT_WAV || outMajor == SF_FORMAT_RF64))
        extensible = WaveExtensible{64, 0, speakers.mask};  // every bit of the output's samples valid
    if (extensible && in.info.channels > 2) extensible->channelMask = speakers.mask;
    out.channelMask = in.info.channels > 2 ? speakers.mask : 0;
    if (extensible && outMajor == SF_FORMAT_WAV)
        out.info.format = (out.info.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;
    if (extensible && in.info.channels > 2 && (outMajor == SF_FORMAT_FLAC || outMajor == SF_FORMAT_W64 ||
                                               outMajor == SF_FORMAT_CAF || outMajor == SF_FORMAT_OGG)) {
        // The speakers go as the container holds them (ChannelsInto); the
        // valid bits are the samples' own there.
        extensible.reset();
    } else if (extensible && outMajor != SF_FORMAT_WAV && outMajor != SF_FORMAT_RF64) {
        out.lostFormat = "the channel mask and valid bits of the input's format: " + ContainerNameOf(out.info.format) +
                         " holds neither as the host writes it";
        extensible.reset();
    }
    if (extensible) {
        int bits = IntegerBits(out.info.format);
        const int subtype = out.info.format & SF_FORMAT_SUBMASK;
        if (bits == 0) bits = subtype == SF_FORMAT_DOUBLE ? 64 : 32;  // float: every bit valid
        const bool integer = IntegerBits(out.info.format) > 0;
        extensible->validBits = ExtensibleValidBits(extensible->validBits, bits, integer);
        if (integer && extensible->validBits < bits) out.validBits = extensible->validBits;
        out.extensible = extensible;
    }
    if (!sf_format_check(&out.info)) throw HostError(name + ": that sample format does not fit the container");
    const bool empty = in.info.frames == 0 && !in.lengthUnstated && (!in.source || in.source->LengthKnown());
    if (empty && name != "-" && HoldsNoEmptyStream(out.info.format))
        throw HostError(name + ": the input holds no sound, and " + EmptyRefusal(out.info.format));
    if (options.write) {
        // (Resampled, the output's length at its rate.)
        const int64_t outFrames = in.info.frames * out.info.samplerate / std::max(in.info.samplerate, 1);
        out.metadata.emplace(in.source ? in.source->MetadataDescriptor() : -1, in.info.format, out.info.format,
                             outFrames, out.info.samplerate, in.name, options.metadata, extensible);
        if (out.info.samplerate != in.info.samplerate) out.metadata->Resampled(in.info.samplerate, out.info.samplerate);
        if (!out.lostFormat.empty()) out.metadata->NameNotCarried(out.lostFormat);
        if (out.channelMask != 0 && outMajor == SF_FORMAT_FLAC) out.metadata->SetFlacChannelMask(out.channelMask);
        // Containers whose channels have no speakers of their own: a layout
        // other than the count's usual one is not in them.
        const bool ownOrder = outMajor == SF_FORMAT_OGG || outMajor == SF_FORMAT_AIFF || outMajor == SF_FORMAT_AU;
        if (in.info.channels > 2 && ownOrder && speakers.stated && speakers.mask != UsualMask(in.info.channels) &&
            (outMajor == SF_FORMAT_OGG || !in.extensible))
            out.metadata->NameNotCarried("the speakers " + speakers.Describe() + ": " +
                                         ContainerNameOf(out.info.format) + " holds " +
                                         LayoutOf(in.info.channels, 0, false).Describe() + " for " +
                                         std::to_string(in.info.channels) + " channels");
        // (libsndfile reads no extensible W64 of doubles back: those keep
        // WAVEFORMATEX, and the report says the speakers are not in it.)
        if (out.channelMask != 0 && outMajor == SF_FORMAT_W64) {
            if ((out.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE)
                out.metadata->NameNotCarried("the channel mask: a W64 file of doubles with one is not read back by "
                                             "libsndfile");
            else
                out.metadata->SetW64ChannelMask(out.channelMask);
        }
        const bool toStdout = name == "-";
        // Standard output into a pipe as libsndfile's own descriptor, which it
        // knows to be one (it writes AU there without seeking back to the
        // header); into a file through the checked stream, as any output.
        struct stat status;
        const bool stdoutIsFile = toStdout && ::fstat(1, &status) == 0 && S_ISREG(status.st_mode);
        std::string error;
        int code = 0;
        if (stdoutIsFile) {
            out.stream.emplace(1);
            out.metadata->Prepare(*out.stream);
            out.sound.reset(OpenSound([&] { return out.stream->Open(out.info); }, error, &code));
        } else if (toStdout && (out.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            // libsndfile writes no WAV into a pipe; the stream holds its
            // header until the sound begins and marks its sizes open-ended.
            out.stream.emplace(1);
            out.stream->StreamTo(MarkWaveOpenEnded);
            out.metadata->Prepare(*out.stream);
            out.sound.reset(OpenSound([&] { return out.stream->Open(out.info); }, error, &code));
            // A PEAK chunk would be sent before the peaks are known.
            if (out.sound) sf_command(out.sound.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        } else if (toStdout) {
            // (A copy: libsndfile closes the descriptor of an open that fails.)
            out.sound.reset(OpenSound(
                [&]() -> SNDFILE* {
                    const int copy = ::fcntl(1, F_DUPFD_CLOEXEC, 0);
                    return copy < 0 ? nullptr : sf_open_fd(copy, SFM_WRITE, &out.info, SF_TRUE);
                },
                error, &code));
        } else {
            out.file.emplace(name);
            out.stream.emplace(out.file->Descriptor());
            out.metadata->Prepare(*out.stream);
            out.sound.reset(OpenSound([&] { return out.stream->Open(out.info); }, error, &code));
        }
        if (!out.sound)
            throw HostError(name + ": " +
                            (out.stream && !out.stream->Failure().empty() ? out.stream->Failure()
                                                                           : OutputReason(code, error)));
    }
    if (options.write) SetEncoder(out, in, options);
    out.integer = !options.write || IsIntegerFormat(out.info.format);
    if (out.sound && out.integer) sf_command(out.sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    out.vorbisOrder = (outMajor == SF_FORMAT_OGG) && !VorbisOrder(in.info.channels).empty();
    if (out.sound && out.channelMask != 0 && outMajor == SF_FORMAT_CAF)
        SetChannelMap(out, speakers);
}

// The reader's form of `in`'s frames: the file's own 16-bit samples where
// it is 16-bit PCM and the conversions agree with this libsndfile; its own
// floats where it holds 32-bit floats; 24-bit PCM as libsndfile's integers
// where they agree.
FrameForm InputFormOf(const Input& in) {
    return FrameForm(in.info.channels, pcm16::Is16Bit(in.info.format) && pcm16::Available(),
                     IsFloat32(in.info.format) && Float32PathWanted(),
                     pcm24::Is24BitPcm(in.info.format) && pcm24::Available());
}

// FLAC decodes at a fraction of the speed of the rest of a pass: a long
// FLAC file measured for a fixed gain, where the cores are idle, is read in
// as many pieces side by side, each by a decoder of its own seeking to its
// start (libFLAC seeks to the sample) and reading its frames in the same form
// as the file's reader does. Peaks are the largest of the pieces'.
constexpr int64_t kFramesWorthSplitting = 1 << 21;  // about 48 s at 44.1 kHz
constexpr unsigned kMostPieces = 4;

unsigned PiecesFor(const Input& in, bool pipeline) {
    if (!pipeline || in.chained || in.name == "-" || (in.info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC ||
        in.info.frames < kFramesWorthSplitting || !in.source || in.source->Streamed() || !in.source->LengthKnown())
        return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostPieces);
}

ChannelPeaks PeaksInPieces(const Input& in, const FrameForm& form, unsigned pieces) {
    const int64_t frames = in.info.frames;
    std::vector<ChannelPeaks> found(pieces, ChannelPeaks{0, 0});
    std::vector<std::string> errors(pieces);
    RunJobs(pieces, pieces, [&](size_t p) {
        try {
            const int64_t begin = frames * static_cast<int64_t>(p) / pieces;
            const int64_t end = frames * static_cast<int64_t>(p + 1) / pieces;
            Input piece = OpenInput(in.name, false);
            if (piece.info.frames != frames || piece.info.format != in.info.format ||
                sf_seek(piece.sound.get(), begin, SEEK_SET) != begin)
                throw HostError(in.name + ": it cannot be read a second time (it changed, or does not seek)");
            const FrameReader read = form.ReaderOf(piece.sound.get());
            std::vector<unsigned char> scratch(TARGETON_BLOCK_SAMPLES * form.FrameBytes());
            std::vector<double> left(TARGETON_BLOCK_SAMPLES), right(TARGETON_BLOCK_SAMPLES);
            for (int64_t at = begin; at < end;) {
                const sf_count_t got =
                    read(scratch.data(), std::min<int64_t>(TARGETON_BLOCK_SAMPLES, end - at));
                if (got <= 0) throw HostError(in.name + ": " + InputReadReason(piece.sound.get()));
                BlockLevel levels[2];
                form.Split(scratch.data(), static_cast<size_t>(got), left.data(),
                           in.info.channels == 2 ? right.data() : nullptr, levels);
                for (size_t c = 0; c < 2; ++c)
                    if (levels[c].peak > found[p][c]) found[p][c] = levels[c].peak;  // NaN stays out
                at += got;
            }
        } catch (const std::exception& e) {
            errors[p] = e.what();
        }
    });
    ChannelPeaks peaks{0, 0};
    for (unsigned p = 0; p < pieces; ++p) {
        if (!errors[p].empty()) throw HostError(errors[p]);
        for (size_t c = 0; c < 2; ++c) peaks[c] = std::max(peaks[c], found[p][c]);
    }
    return peaks;
}

// Each channel's peak over all of `in`, read through the reader that then
// reads it again for the plug-in (a chained Ogg stream's links from their
// start again).
ChannelPeaks PeaksOf(Input& in, const FrameForm& form, const std::optional<PipelineShape>& shape) {
    if (const unsigned pieces = PiecesFor(in, shape.has_value()); pieces > 1) return PeaksInPieces(in, form, pieces);
    if (in.chained) {
        const ChannelPeaks peaks = MeasuredPeaks(*in.chained);
        ReadChainedLinks(in);
        return peaks;
    }
    ChannelPeaks peaks;
    {
        SoundFileReader measuring(in, form, shape);
        peaks = MeasuredPeaks(measuring);
    }
    if (sf_seek(in.sound.get(), 0, SEEK_SET) != 0)
        throw HostError(in.name + ": it cannot be read a second time (" + InputReadReason(in.sound.get()) + ")");
    return peaks;
}

// Peaks read from `in` in the flow's order: Ogg Vorbis and Opus hold their
// channels in Vorbis order.
ChannelPeaks InFlowOrder(const Input& in, ChannelPeaks peaks) {
    if (!in.vorbisOrder) return peaks;
    const std::vector<int> order = VorbisOrder(in.info.channels);
    ChannelPeaks ours(peaks.size());
    for (size_t c = 0; c < order.size(); ++c) ours[c] = peaks[static_cast<size_t>(order[c])];
    return ours;
}

}  // namespace

// `input` opened into `output`, then through `through` (either ProcessOpened),
// the time taken in the report.
template <typename Through>
FileReport Processed(Through& through, const std::string& input, const std::string& output,
                     const ProcessOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    Input in = OpenInput(input, options.fixedGain && !options.bypass);
    Output out;
    OpenOutput(out, in, output, options);
    FileReport report = ProcessOpened(through, in, out, options);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

FileReport ProcessFile(Instance& instance, const std::string& input, const std::string& output,
                       const ProcessOptions& options) {
    return Processed(instance, input, output, options);
}

FileReport ProcessFile(ChannelStreams& streams, const std::string& input, const std::string& output,
                       const ProcessOptions& options) {
    return Processed(streams, input, output, options);
}

ChannelLayout SpeakersOf(const Input& in) {
    return LayoutOf(in.info.channels, in.vorbisOrder ? 0 : in.channelMask, !in.vorbisOrder && in.channelMask != 0);
}

ChannelLayout TrackLayoutOf(const std::string& input) { return SpeakersOf(OpenInput(input, false)); }

TrackPeaks MeasureInput(const std::string& input, bool alone) {
    Input in = OpenInput(input, false);
    const FrameForm form = InputFormOf(in);
    const bool flac = (in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    const std::optional<PipelineShape> shape = alone && PipelineWanted()
                                                   ? std::optional(PipelineShapeOf(form, flac, false, /*reading=*/true))
                                                   : std::nullopt;
    return {SpeakersOf(in), InFlowOrder(in, PeaksOf(in, form, shape))};
}

namespace {

// The flow of an opened input and output, through `streams` where given,
// else through streams made from `instance` for the input's layout.
FileReport Opened(Instance* instance, ChannelStreams* streams, Input& in, Output& out, const ProcessOptions& options) {
    const int channels = in.info.channels;
    const FrameForm inForm = InputFormOf(in);
    const bool plainInteger = out.sound && out.integer && out.validBits == 0;
    const FrameForm outForm(
        channels, plainInteger && pcm16::Writes16BitAsPcm(out.info.format) && pcm16::Available(),
        out.sound && !out.integer && out.validBits == 0 && IsFloat32(out.info.format) && Float32PathWanted(),
        plainInteger && pcm24::Is24BitPcm(out.info.format) && pcm24::Available());
    out.clamp = out.sound && out.integer && out.validBits == 0 && !ClampsItself(out.info.format);

    const bool pipeline = options.pipeline && PipelineWanted();
    const bool flacInput = (in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    const bool flacOutput = out.sound && (out.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    const auto shape = [&](const FrameForm& form, bool reading) {
        return pipeline ? std::optional(PipelineShapeOf(form, flacInput, flacOutput, reading)) : std::nullopt;
    };
    // A fixed gain: the input read once to its end for each channel's peak
    // (unless its album's peaks are given), through the reader that then
    // reads it again for the plug-in.
    std::optional<ChannelPeaks> peaks;
    if (options.fixedGain && !options.bypass) {
        peaks = options.primingPeaks ? *options.primingPeaks
                                     : InFlowOrder(in, PeaksOf(in, inForm, shape(inForm, /*reading=*/true)));
        if (options.sameGain) peaks = OnePeakForAll(*peaks);
    }
    std::optional<SoundFileWriter> file;
    if (out.sound) file.emplace(out, outForm, shape(outForm, /*reading=*/false));
    // Ogg Vorbis and Opus in Vorbis order, the flow in WAVE order.
    std::optional<ReorderedWriter> reordering;
    if (file && out.vorbisOrder) reordering.emplace(*file, VorbisOrder(channels));
    FlowWriter* writer = reordering ? static_cast<FlowWriter*>(&*reordering) : file ? &*file : nullptr;
    // At another rate, the writer's frames come through a resampling stage.
    std::optional<ResamplingWriter> resampling;
    if (writer && out.info.samplerate != in.info.samplerate)
        writer = &resampling.emplace(*writer, channels, in.info.samplerate, out.info.samplerate);
    // A chained Ogg stream's links are read by their own reader.
    std::optional<SoundFileReader> sound;
    if (!in.chained) sound.emplace(in, inForm, shape(inForm, /*reading=*/true));
    FlowReader* reader = in.chained ? static_cast<FlowReader*>(in.chained.get()) : &*sound;
    std::optional<ReorderedReader> reordered;
    if (in.vorbisOrder) reader = &reordered.emplace(*reader, VorbisOrder(channels));
    const auto run = [&](FlowReader& from) {
        return streams ? RunFlow(*streams, from, writer, options) : RunFlow(*instance, from, writer, options);
    };
    if (!peaks) return run(*reader);
    PrimedReader primed(*reader, *peaks);
    return run(primed);
}

}  // namespace

FileReport ProcessOpened(Instance& instance, Input& in, Output& out, const ProcessOptions& options) {
    return Opened(&instance, nullptr, in, out, options);
}

FileReport ProcessOpened(ChannelStreams& streams, Input& in, Output& out, const ProcessOptions& options) {
    return Opened(nullptr, &streams, in, out, options);
}

}  // namespace host
