#include "sound/wave_processing.h"
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/users_files.h"
#include "base/windows_files.h"
#include "sound/file_warnings.h"
#include "sound/id3_level_frames.h"
#include "sound/channel_report.h"
#include "sound/level_meter.h"
#include "sound/riff_chunks.h"
#include "sound/wave_file.h"

namespace host {
namespace {

constexpr int kWaveMajor = 0x010000, kWaveExtensibleMajor = 0x130000;  // as libsndfile numbers them

// GetLastError()'s `code` for an input, in the words the Linux host uses.
std::string SystemReason(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "there is no such file";
        case ERROR_ACCESS_DENIED:
            return "permission denied: this user may not open the file";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "another program holds the file open";
        default:
            return windows::ErrorText(code);
    }
}

// An input file open for reading at any offset (64-bit), never written.
class InputFile {
public:
    explicit InputFile(const std::string& name) : name(name) {
        if (name == "-") throw HostError("-: standard input: this Windows build reads sound from named files only");
        const std::wstring wide = windows::LongPath(name);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) throw HostError(name + ": " + SystemReason(GetLastError()));
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw HostError(name + ": is a directory, not a sound file");
        handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            throw HostError(name + ": " +
                            (error == ERROR_ACCESS_DENIED ? "permission denied: this user may not read the file"
                                                          : SystemReason(error)));
        }
        LARGE_INTEGER length{};
        if (GetFileType(handle) != FILE_TYPE_DISK)
            throw HostError(name + ": a device, not a sound file (this Windows build reads named files only)");
        if (!GetFileSizeEx(handle, &length)) throw HostError(name + ": " + SystemReason(GetLastError()));
        size = static_cast<uint64_t>(length.QuadPart);
    }
    ~InputFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    uint64_t Size() const { return size; }

    bool ReadAt(unsigned char* out, uint64_t count, uint64_t at, std::string& error) const {
        while (count > 0) {
            const DWORD part = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD got = 0;
            if (!ReadFile(handle, out, part, &got, &where)) {
                const DWORD code = GetLastError();
                error = code == ERROR_HANDLE_EOF ? "the file ends early" : SystemReason(code);
                return false;
            }
            if (got == 0) {
                error = "the file ends early";
                return false;
            }
            out += got;
            at += got;
            count -= got;
        }
        return true;
    }

    wave::ReadAt Reader() const {
        return [this](unsigned char* out, uint64_t count, uint64_t at, std::string& error) {
            return ReadAt(out, count, at, error);
        };
    }

private:
    std::string name;
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
};

const char* EncodingName(wave::Encoding e) {
    switch (e) {
        case wave::Encoding::Pcm16:
            return "pcm16";
        case wave::Encoding::Pcm24:
            return "pcm24";
        case wave::Encoding::Float:
            return "float";
        case wave::Encoding::Double:
            return "double";
    }
    return "pcm16";
}

int BitsOf(wave::Encoding e) { return wave::Format{e, 1}.SampleBytes() * 8; }

wave::Layout OpenInput(const InputFile& file, const std::string& name) {
    wave::HeaderResult header = wave::ReadHeader(file.Reader(), file.Size());
    if (!header.layout) throw HostError(name + ": " + header.error);
    return *header.layout;
}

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
    quantiseTo = 0;
    if (out.extensible) {
        const int bits = BitsOf(out.encoding);
        out.validBits = out.Integer() ? std::min(in.validBits, bits) : bits;
        if (out.Integer() && out.validBits < bits) quantiseTo = out.validBits;
    }
    return out;
}

// The input's chunks that go into the output, spliced as the Linux host
// splices them, and what became of them.
std::vector<unsigned char> CarriedChunkBytes(const InputFile& file, const wave::Format& out, MetadataReport& report) {
    ChunkSource source;
    source.size = file.Size();
    source.read = file.Reader();
    std::optional<CarriedChunks> read = ReadCarriedChunks(source);
    if (!read) return {};
    for (const std::string& what : read->dropped) report.notCarried.push_back(what);
    std::vector<Chunk> chunks;
    for (Chunk& chunk : read->chunks) {
        // An ID3 tag is carried where it holds no tags of the old level: this
        // build cannot take them out (the Linux build renders it again without them).
        const Id3Level level = chunk.id == "id3 " || chunk.id == "ID3 " ? Id3LevelOf(chunk.payload) : Id3Level::NotId3;
        if (level == Id3Level::OldLevel || level == Id3Level::Unreadable) {
            report.notCarried.push_back(
                "the chunk '" + chunk.id + "' (" + std::to_string(chunk.payload.size()) + " bytes): " +
                (level == Id3Level::OldLevel
                     ? "its ID3 tag holds tags of the old level, which this Windows build cannot take out of it"
                     : "this Windows build cannot read its ID3 tag to take the tags of the old level out of it"));
            continue;
        }
        chunks.push_back(std::move(chunk));
    }
    std::vector<const Chunk*> spliced;
    HeaderSplice splice =
        SpliceFor(out.extensible ? kWaveExtensibleMajor : kWaveMajor, chunks, report.notCarried, &spliced);
    std::string names;
    for (const Chunk* chunk : spliced) names += (names.empty() ? "" : ", ") + ChunkName(*chunk);
    if (!names.empty()) report.carried.insert(report.carried.begin(), "chunks " + names);
    return std::move(splice.bytes);
}

// The pull function's state: frames read from the input's sound data,
// decoded into the block and metered on the way in.
struct Source {
    const InputFile* file;
    wave::Format format;
    uint64_t at = 0;       // the next frame's offset
    uint64_t frames = 0;   // left to read
    ChannelMeter* meters;  // two
    std::vector<unsigned char> bytes;
    bool failed = false;
    std::string error;

    static uint32_t TARGETON_CALL Pull(uintptr_t context, SampleBlock* block) {
        return reinterpret_cast<Source*>(context)->Read(*block);
    }
    // Called from inside the plug-in: nothing may be thrown through it, so
    // a failure ends the stream and is reported once the plug-in returns.
    uint32_t Read(SampleBlock& block) noexcept {
        try {
            // Never more than the buffer holds (a block, sized before the stream opens).
            const size_t frameBytes = static_cast<size_t>(format.FrameBytes());
            const auto count = static_cast<size_t>(
                std::min<uint64_t>({block.Count, frames, static_cast<uint64_t>(bytes.size() / frameBytes)}));
            if (count == 0) return 0;
            if (!file->ReadAt(bytes.data(), count * frameBytes, at, error)) {
                failed = true;
                return 0;
            }
            at += count * frameBytes;
            frames -= count;
            wave::Decode(bytes.data(), count, format, block.Left, block.Right);
            meters[0].Input(MeasureBlock(block.Left, count));
            meters[1].Input(format.channels == 2 ? MeasureBlock(block.Right, count) : BlockLevel{});
            return static_cast<uint32_t>(count);
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
            return 0;
        }
    }
};

// Each channel's peak as the output holds it: the effect's largest and
// smallest samples (and a NaN where it gave one) written in the output's
// format and read back.
void HeldPeaks(const wave::Format& format, int quantiseTo, const ChannelMeter meters[2], FileReport& report) {
    const int channels = format.channels;
    double samples[2][3] = {};
    for (int c = 0; c < channels; ++c) {
        samples[c][0] = meters[c].OutputMost();
        samples[c][1] = meters[c].OutputLeast();
        samples[c][2] = meters[c].NanOutput() > 0 ? std::nan("") : 0.0;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(3 * format.FrameBytes()));
    wave::Peak ignored[2];
    wave::Encode(samples[0], samples[1], 3, format, quantiseTo, bytes.data(), ignored, 0);
    double back[2][3] = {};
    wave::Decode(bytes.data(), 3, format, back[0], back[1]);
    for (int c = 0; c < channels; ++c) {
        double peak = 0;
        for (double v : back[c])
            if (std::fabs(v) > peak) peak = std::fabs(v);  // NaN stays out
        report.channel[c].outputPeak = peak;
    }
    report.outputPeaks = PeakSource::Samples;
}

}  // namespace

FileReport ProcessFile(Instance& instance, const std::string& input, const std::string& output,
                       const ProcessOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const InputFile file(input);
    const wave::Layout layout = OpenInput(file, input);
    const wave::Format& inFormat = layout.format;
    const int channels = inFormat.channels;
    int quantiseTo = 0;
    const wave::Format outFormat = OutputFormatOf(inFormat, options.format, quantiseTo);
    const uint64_t frames = layout.Frames();

    FileReport report;
    report.input = input;
    report.output = output;
    report.sampleRate = inFormat.sampleRate;
    report.channels = channels;
    report.inputFormat.container = "wav";
    report.inputFormat.sampleFormat = EncodingName(inFormat.encoding);
    if (inFormat.extensible) {
        report.inputFormat.validBits = inFormat.validBits;
        report.inputFormat.channelMask = inFormat.channelMask;
    }
    report.effect = !options.bypass;
    if (report.effect) {
        const EffectValues values = instance.Values();
        report.targetLeft = values.TargL;
        report.targetRight = values.TargR;
        report.lock = values.LochCh != 0;
    }

    // The output: its header first (sizes known from the input; a float
    // file's peaks mended at the end), then the sound as it comes.
    std::optional<OutputFile> out;
    std::vector<unsigned char> chunks;
    if (options.write) {
        if (options.metadata) chunks = CarriedChunkBytes(file, outFormat, report.metadata);
        if (wave::Header(outFormat, frames, chunks, nullptr, 0).empty())
            throw HostError(output + ": the output would be larger than a WAV file holds (4 GiB); nothing was written");
        out.emplace(output);
        const std::vector<unsigned char> header = wave::Header(outFormat, frames, chunks, nullptr, 0);
        out->Write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    }
    const bool integer = !options.write || outFormat.Integer();

    ChannelMeter meters[2];
    Source source{&file, inFormat, layout.dataAt, frames, meters, {}, false, {}};
    source.bytes.resize(static_cast<size_t>(TARGETON_BLOCK_SAMPLES) * static_cast<size_t>(inFormat.FrameBytes()));
    if (!options.bypass &&
        !instance.OpenStream(static_cast<uint16_t>(channels), &Source::Pull, reinterpret_cast<uintptr_t>(&source)))
        throw HostError(input + ": the plug-in cannot open a stream");
    std::vector<double> left(TARGETON_BLOCK_SAMPLES), right(TARGETON_BLOCK_SAMPLES);
    std::vector<unsigned char> encoded;
    wave::Peak peaks[2];
    for (;;) {
        SampleBlock block{TARGETON_BLOCK_SAMPLES, left.data(), channels == 2 ? right.data() : nullptr};
        const uint32_t got =
            options.bypass ? Source::Pull(reinterpret_cast<uintptr_t>(&source), &block) : instance.Process(block);
        if (source.failed) {
            if (!options.bypass) instance.CloseStream();
            throw HostError(input + ": it could not be read: " + source.error);
        }
        if (got == 0) break;
        const double* channel[2] = {left.data(), right.data()};
        for (int c = 0; c < channels; ++c) meters[c].Output(channel[c], got, integer);
        if (options.collectBlocks) {
            BlockLevels b;
            b.time = static_cast<double>(report.frames) / inFormat.sampleRate;
            for (int c = 0; c < channels; ++c) {
                b.inputPeak[c] = meters[c].BlockInputPeak();
                b.outputPeak[c] = meters[c].BlockOutputPeak();
                b.gain[c] = BlockGain(b.inputPeak[c], b.outputPeak[c]);
            }
            report.blocks.push_back(b);
        }
        if (out) {
            encoded.resize(static_cast<size_t>(got) * static_cast<size_t>(outFormat.FrameBytes()));
            wave::Encode(left.data(), right.data(), got, outFormat, quantiseTo, encoded.data(), peaks,
                         static_cast<uint64_t>(report.frames));
            out->Write(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
        }
        report.frames += got;
        if (options.progress) options.progress(report.frames, static_cast<int64_t>(frames), inFormat.sampleRate);
    }
    if (!options.bypass) instance.CloseStream();
    if (static_cast<uint64_t>(report.frames) < frames)
        throw HostError(input + ": the file ends after " + std::to_string(report.frames) + " of its " +
                        std::to_string(frames) + " frames");
    ReportChannels(meters, report);
    report.integerOutput = integer;
    if (out) {
        const uint64_t data = frames * static_cast<uint64_t>(outFormat.FrameBytes());
        if (data & 1) {
            const unsigned char pad = 0;
            out->Write(std::string_view(reinterpret_cast<const char*>(&pad), 1));
        }
        const std::vector<unsigned char> header =
            wave::Header(outFormat, frames, chunks, peaks, static_cast<uint32_t>(std::time(nullptr)));
        out->WriteAt(0, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
        out->Commit();
        report.container = "wav";
        report.sampleFormat = EncodingName(outFormat.encoding);
        HeldPeaks(outFormat, quantiseTo, meters, report);
        if (outFormat.extensible) {
            report.validBits = outFormat.validBits;
            report.channelMask = outFormat.channelMask;
        }
    } else {
        report.output.clear();
    }
    report.warnings = WarningsOf(report);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

double SoundSeconds(const std::string& file) {
    try {
        const InputFile in(file);
        const wave::HeaderResult header = wave::ReadHeader(in.Reader(), in.Size());
        if (!header.layout || header.layout->format.sampleRate <= 0) return 0;
        return static_cast<double>(header.layout->Frames()) / header.layout->format.sampleRate;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace host
