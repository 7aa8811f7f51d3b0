#include "sound/wave_processing.h"
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/users_files.h"
#include "base/windows_files.h"
#include "sound/measure/file_warnings.h"
#include "sound/metadata/id3_level_frames.h"
#include "sound/measure/channel_report.h"
#include "sound/measure/level_meter.h"
#include "base/byte_order.h"
#include "sound/metadata/riff_chunks.h"
#include "sound/wave/wave_file.h"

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

// "to the end": the sizes a program that could not seek back to its header
// writes into a stream.
bool OpenEnded32(uint32_t size) { return size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFF000u; }

// The most of a stream's first bytes looked at for its header, as the Linux
// host keeps them.
constexpr size_t kMostKept = 4 << 20;

// The words of the Linux host for a failed read or write of a stream.
std::string StreamReason(DWORD code) {
    switch (code) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return "Broken pipe";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        default:
            return windows::ErrorText(code);
    }
}

// A sound input: a file by its name, open for reading at any offset (64-bit),
// never written; or standard input ("-"). A file given as standard input is
// read as a file; a pipe is read as it comes: its header up to the sound
// kept here, then the sound as it arrives. A stream that is no WAV, or whose
// header does not reach its sound, is kept whole and read as a file of those
// bytes (its open-ended sizes then made the sizes it has).
class InputFile {
public:
    explicit InputFile(const std::string& name) : name(name) {
        if (name == "-") {
            OpenStandardInput();
            return;
        }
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
        owned = true;
        LARGE_INTEGER length{};
        if (GetFileType(handle) != FILE_TYPE_DISK)
            throw HostError(name + ": a device, not a sound file (this Windows build reads named files only)");
        if (!GetFileSizeEx(handle, &length)) throw HostError(name + ": " + SystemReason(GetLastError()));
        size = static_cast<uint64_t>(length.QuadPart);
    }
    ~InputFile() {
        if (owned && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The bytes the header is read from: the file, or a stream's header
    // followed by room for the most sound a WAV's sizes hold.
    uint64_t Size() const { return streaming ? kept.size() + 0xFFFFFFFFull : whole ? kept.size() : size; }
    // The bytes its metadata is read from: a stream's header alone.
    uint64_t MetadataSize() const { return streaming ? kept.size() : Size(); }
    bool Streamed() const { return streaming; }
    // False for a stream whose header says "to the end".
    bool LengthKnown() const { return lengthKnown; }
    // What the messages call it.
    std::string What() const { return name == "-" ? "-: standard input" : name; }

    bool ReadAt(unsigned char* out, uint64_t count, uint64_t at, std::string& error) const {
        if (streaming || whole) {
            if (at > kept.size() || count > kept.size() - at) {
                error = "the file ends early";
                return false;
            }
            std::memcpy(out, kept.data() + at, static_cast<size_t>(count));
            return true;
        }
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

    // The sound's bytes at `at`: exactly `count` from a file; from a stream
    // the next bytes as they come, fewer (`got`) only where it ends.
    bool ReadSound(unsigned char* out, uint64_t count, uint64_t at, uint64_t& got, std::string& error) {
        if (!streaming) {
            got = count;
            return ReadAt(out, count, at, error);
        }
        got = 0;
        if (!ReadFull(out, count, got, error)) return false;
        return true;
    }

    // After the sound of a stream read as it comes with a known length: how
    // many bytes follow it, read to the stream's end or to `most`.
    uint64_t BytesAfterTheSound(uint64_t most) {
        if (!streaming || soundEnds == 0) return 0;
        uint64_t after = streamed > soundEnds ? streamed - soundEnds : 0;
        std::vector<unsigned char> buffer(1 << 16);
        std::string error;
        while (after < most) {
            uint64_t got = 0;
            if (!ReadFull(buffer.data(), buffer.size(), got, error) || got == 0) break;
            after += got;
        }
        return after;
    }

    wave::ReadAt Reader() const {
        return [this](unsigned char* out, uint64_t count, uint64_t at, std::string& error) {
            return ReadAt(out, count, at, error);
        };
    }

private:
    // Up to `count` bytes from the stream, fewer only at its end.
    bool ReadFull(unsigned char* out, uint64_t count, uint64_t& got, std::string& error) {
        got = 0;
        while (got < count && !ended) {
            const uint64_t left = count - got;
            const DWORD part = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD n = 0;
            if (!ReadFile(handle, out + got, part, &n, nullptr)) {
                const DWORD code = GetLastError();
                if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF || code == ERROR_PIPE_NOT_CONNECTED) {
                    ended = true;
                    break;
                }
                error = StreamReason(code);
                return false;
            }
            if (n == 0) {
                ended = true;
                break;
            }
            got += n;
            streamed += n;
        }
        return true;
    }

    // `count` more bytes of the stream into `kept`; false where it ends first.
    bool Take(uint64_t count) {
        const size_t before = kept.size();
        kept.resize(before + static_cast<size_t>(count));
        uint64_t got = 0;
        std::string error;
        if (!ReadFull(kept.data() + before, count, got, error)) throw HostError(What() + " could not be read: " + error);
        kept.resize(before + static_cast<size_t>(got));
        return got == count;
    }

    void OpenStandardInput() {
        handle = GetStdHandle(STD_INPUT_HANDLE);
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
            throw HostError(What() + ": " + windows::ErrorText(GetLastError()));
        if (GetFileType(handle) == FILE_TYPE_DISK) {
            LARGE_INTEGER length{};
            if (!GetFileSizeEx(handle, &length)) throw HostError(What() + ": " + SystemReason(GetLastError()));
            size = static_cast<uint64_t>(length.QuadPart);
            if (size == 0) throw HostError(What() + ": the file is empty, not a sound file");
            return;
        }
        // The header as far as the sound, its open-ended sizes marked as such.
        bool asItComes = false;
        if (Take(12) && std::memcmp(kept.data(), "RIFF", 4) == 0 && std::memcmp(kept.data() + 8, "WAVE", 4) == 0) {
            if (OpenEnded32(Le32(kept.data() + 4))) PutLe32(kept.data() + 4, 0xFFFFFFFFu);
            while (kept.size() <= kMostKept / 2 && Take(8)) {
                unsigned char* chunk = kept.data() + kept.size() - 8;
                const uint32_t chunkSize = Le32(chunk + 4);
                if (std::memcmp(chunk, "data", 4) == 0) {
                    if (OpenEnded32(chunkSize)) {
                        PutLe32(chunk + 4, 0xFFFFFFFFu);
                        lengthKnown = false;
                    } else {
                        soundEnds = kept.size() + uint64_t{chunkSize} + (chunkSize & 1);  // and its pad byte
                    }
                    asItComes = true;
                    break;
                }
                if (uint64_t{chunkSize} + (chunkSize & 1) > kMostKept / 2 || !Take(uint64_t{chunkSize} + (chunkSize & 1)))
                    break;
            }
        }
        if (asItComes) {
            streaming = true;
            return;
        }
        // The rest of it, read as a file of these bytes.
        for (std::vector<unsigned char> buffer(1 << 20);;) {
            uint64_t got = 0;
            std::string error;
            if (!ReadFull(buffer.data(), buffer.size(), got, error))
                throw HostError(What() + " could not be read: " + error);
            if (got == 0) break;
            kept.insert(kept.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got));
        }
        whole = true;
        MendOpenEnded();
    }

    // A stream kept whole: its open-ended RIFF and data sizes made the sizes
    // it has (at most the 32 bits hold).
    void MendOpenEnded() {
        const uint64_t length = kept.size();
        const auto capped = [](uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
        if (length < 12 || std::memcmp(kept.data(), "RIFF", 4) != 0 || std::memcmp(kept.data() + 8, "WAVE", 4) != 0)
            return;
        if (OpenEnded32(Le32(kept.data() + 4))) PutLe32(kept.data() + 4, capped(length - 8));
        for (uint64_t at = 12; at + 8 <= length;) {
            unsigned char* chunk = kept.data() + at;
            const uint32_t chunkSize = Le32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                if (OpenEnded32(chunkSize)) PutLe32(chunk + 4, capped(length - at - 8));
                break;
            }
            at += 8 + uint64_t{chunkSize} + (chunkSize & 1);
        }
    }

    std::string name;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool owned = false;
    uint64_t size = 0;
    // Standard input as a stream: its header, and how far it has gone.
    std::vector<unsigned char> kept;
    bool streaming = false, whole = false, lengthKnown = true, ended = false;
    uint64_t streamed = 0;
    uint64_t soundEnds = 0;  // where a known-length stream's sound ends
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
    if (!header.layout) throw HostError((header.channels > 2 ? name : file.What()) + ": " + header.error);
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
    source.size = file.MetadataSize();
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
    InputFile* file;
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
            auto count = static_cast<size_t>(
                std::min<uint64_t>({block.Count, frames, static_cast<uint64_t>(bytes.size() / frameBytes)}));
            if (count == 0) return 0;
            uint64_t got = 0;
            if (!file->ReadSound(bytes.data(), count * frameBytes, at, got, error)) {
                failed = true;
                return 0;
            }
            at += got;
            // A stream that ends here ends its sound (half a frame left out).
            frames = got < count * frameBytes ? 0 : frames - count;
            count = static_cast<size_t>(got / frameBytes);
            if (count == 0) return 0;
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

// Where the sound goes: a file replaced whole, or standard output ("-"). A
// file as standard output is written as any file is (its header finished at
// the end); a pipe gets the stream's header when the sound begins and then
// the sound as it comes, never a byte taken back. Every write is checked.
class SoundOutput {
public:
    explicit SoundOutput(const std::string& name) {
        if (name != "-") {
            file.emplace(name);
            return;
        }
        handle = GetStdHandle(STD_OUTPUT_HANDLE);
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
            throw HostError("-: " + windows::ErrorText(GetLastError()));
        disk = GetFileType(handle) == FILE_TYPE_DISK;
    }
    // Standard output that cannot seek back to the header.
    bool Streaming() const { return !file && !disk; }

    void Write(std::string_view bytes) {
        if (file) return file->Write(bytes);
        Send(bytes, disk ? &position : nullptr);
    }
    void WriteAt(uint64_t offset, std::string_view bytes) {
        if (file) return file->WriteAt(offset, bytes);
        if (disk) Send(bytes, &offset);
    }
    void Commit() {
        if (file) file->Commit();
    }

private:
    // All of `bytes`, at `*at` (moved past them) or where the stream is.
    void Send(std::string_view bytes, uint64_t* at) {
        const char* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const DWORD part = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            OVERLAPPED where{};
            if (at) {
                where.Offset = static_cast<DWORD>(*at);
                where.OffsetHigh = static_cast<DWORD>(*at >> 32);
            }
            DWORD done = 0;
            if (!WriteFile(handle, data, part, &done, at ? &where : nullptr))
                throw HostError("-: " + StreamReason(GetLastError()));
            if (done == 0) throw HostError("-: " + StreamReason(ERROR_NO_DATA));
            data += done;
            left -= done;
            if (at) *at += done;
        }
    }

    std::optional<OutputFile> file;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool disk = false;
    uint64_t position = 0;
};

}  // namespace

FileReport ProcessFile(Instance& instance, const std::string& input, const std::string& output,
                       const ProcessOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    InputFile file(input);
    const wave::Layout layout = OpenInput(file, input);
    const wave::Format& inFormat = layout.format;
    const int channels = inFormat.channels;
    int quantiseTo = 0;
    const wave::Format outFormat = OutputFormatOf(inFormat, options.format, quantiseTo);
    const uint64_t frames = layout.Frames();  // the most, for a stream that runs to its end
    const bool lengthKnown = file.LengthKnown();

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
    // Into a pipe the header goes when the sound begins, with "to the end"
    // for its sizes and no peaks (they are not known yet).
    std::optional<SoundOutput> out;
    std::vector<unsigned char> chunks;
    std::vector<unsigned char> held;  // a stream's header, until the sound begins
    if (options.write) {
        if (options.metadata) chunks = CarriedChunkBytes(file, outFormat, report.metadata);
        const uint64_t planned = lengthKnown ? frames : 0;
        if (wave::Header(outFormat, planned, chunks, nullptr, 0).empty())
            throw HostError(output + ": the output would be larger than a WAV file holds (4 GiB); nothing was written");
        out.emplace(output);
        if (out->Streaming()) {
            // (The Linux host's libsndfile writes no extensible WAV into a pipe.)
            if (outFormat.extensible) throw HostError("-: Error : this file format does not support pipe write.");
            held = wave::StreamHeader(outFormat, chunks);
        } else {
            const std::vector<unsigned char> header = wave::Header(outFormat, planned, chunks, nullptr, 0);
            out->Write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
        }
    }
    const auto sendHeld = [&] {
        if (held.empty()) return;
        out->Write(std::string_view(reinterpret_cast<const char*>(held.data()), held.size()));
        held.clear();
    };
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
            sendHeld();
            out->Write(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
        }
        report.frames += got;
        if (options.progress)
            options.progress(report.frames, lengthKnown ? static_cast<int64_t>(frames) : 0, inFormat.sampleRate);
    }
    if (!options.bypass) instance.CloseStream();
    if (lengthKnown && static_cast<uint64_t>(report.frames) < frames)
        throw HostError(input + ": the file ends after " + std::to_string(report.frames) + " of its " +
                        std::to_string(frames) + " frames");
    ReportChannels(meters, report);
    report.integerOutput = integer;
    // A stream read as it comes brings its chunks after the sound too late.
    if (options.write && file.Streamed() && lengthKnown) {
        constexpr uint64_t kMostLooked = 64 << 20;
        if (const uint64_t after = file.BytesAfterTheSound(kMostLooked); after > 0)
            report.metadata.notCarried.push_back((after >= kMostLooked ? "more than " : "") + std::to_string(after) +
                                                 " bytes after the sound of a stream read as it comes (chunks there "
                                                 "arrive after the output's header is written)");
    }
    if (out) {
        const auto written = static_cast<uint64_t>(report.frames);
        const uint64_t data = written * static_cast<uint64_t>(outFormat.FrameBytes());
        sendHeld();
        if (data & 1) {
            const unsigned char pad = 0;
            out->Write(std::string_view(reinterpret_cast<const char*>(&pad), 1));
        }
        if (!out->Streaming()) {
            const std::vector<unsigned char> header =
                wave::Header(outFormat, written, chunks, peaks, static_cast<uint32_t>(std::time(nullptr)));
            if (header.empty())
                throw HostError(output + ": the output would be larger than a WAV file holds (4 GiB)");
            out->WriteAt(0, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
        }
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
    if (file == "-") return 0;  // read once, by the run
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
