#include "sound/wave/wave_files.h"
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "base/byte_order.h"
#include "base/errors.h"
#include "base/users_files.h"
#include "base/windows_files.h"
#include "platform/system_words.h"
#include "sound/metadata/id3_level_frames.h"
#include "sound/metadata/riff_chunks.h"
#include "sound/streams/riff_stream.h"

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

// The most of a stream's first bytes looked at for its header, as the Linux
// host keeps them.
constexpr size_t kMostKept = 4 << 20;

// The words of the Linux host for a failed read or write of a stream.
std::string StreamReason(DWORD code) {
    switch (code) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return targeton::SystemWords(EPIPE);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return targeton::SystemWords(ENOSPC);
        default:
            return windows::ErrorText(code);
    }
}

}  // namespace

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
        if (Take(12) && IsRiffWave(kept.data())) {
            const WaveStreamHead head =
                TakeWaveStreamHead(kept, [this](uint64_t count) { return Take(count); }, kMostKept);
            asItComes = head.reachesSound;
            lengthKnown = head.lengthKnown;
            if (head.soundEnds) soundEnds = static_cast<uint64_t>(*head.soundEnds);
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
        const auto length = static_cast<int64_t>(kept.size());
        const auto within = [this](size_t count, int64_t at) {
            return at >= 0 && static_cast<size_t>(at) <= kept.size() && count <= kept.size() - static_cast<size_t>(at);
        };
        MendOpenEndedWave(
            length,
            [&](unsigned char* out, size_t count, int64_t at) {
                if (!within(count, at)) return false;
                std::memcpy(out, kept.data() + at, count);
                return true;
            },
            [&](unsigned char* in, size_t count, int64_t at) {
                if (!within(count, at)) return false;
                std::memcpy(kept.data() + at, in, count);
                return true;
            });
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


namespace {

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

}  // namespace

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


// --- The reader ---------------------------------------------------------------

WaveReader::WaveReader(const std::string& name) : name(name), file(std::make_unique<InputFile>(name)) {
    wave::HeaderResult header = wave::ReadHeader(file->Reader(), file->Size());
    if (!header.layout) throw HostError((header.channels > 2 ? name : file->What()) + ": " + header.error);
    layout = *header.layout;
    at = layout.dataAt;
    frames = layout.Frames();  // the most, for a stream that runs to its end
    bytes.resize(static_cast<size_t>(TARGETON_BLOCK_SAMPLES) * static_cast<size_t>(layout.format.FrameBytes()));
}

WaveReader::~WaveReader() = default;

bool WaveReader::LengthKnown() const { return file->LengthKnown(); }

int64_t WaveReader::StatedFrames() const {
    return file->LengthKnown() ? static_cast<int64_t>(layout.Frames()) : 0;
}

InputFormat WaveReader::Format() const {
    InputFormat format;
    format.container = "wav";
    format.sampleFormat = EncodingName(layout.format.encoding);
    if (layout.format.extensible) {
        format.validBits = layout.format.validBits;
        format.channelMask = layout.format.channelMask;
    }
    return format;
}

std::vector<unsigned char> WaveReader::CarriedChunks(const wave::Format& format, MetadataReport& report) const {
    return CarriedChunkBytes(*file, format, report);
}

// Frames read from the input's sound data, decoded into the block. Called
// from inside the plug-in: a failure ends the stream and is reported once
// the plug-in returns.
size_t WaveReader::Read(double* const* channel, size_t wanted, double*, BlockLevel* levels) noexcept {
    try {
        // Never more than the buffer holds (a block, sized before the stream opens).
        const auto frameBytes = static_cast<size_t>(layout.format.FrameBytes());
        auto count = static_cast<size_t>(
            std::min<uint64_t>({wanted, frames, static_cast<uint64_t>(bytes.size() / frameBytes)}));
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
        wave::Decode(bytes.data(), count, layout.format, channel);
        for (int c = 0; c < layout.format.channels; ++c) levels[c] = MeasureBlock(channel[c], count);
        return count;
    } catch (const std::exception& e) {
        failed = true;
        error = e.what();
        return 0;
    }
}

std::optional<std::string> WaveReader::Failure() const {
    if (!failed) return std::nullopt;
    return name + ": it could not be read: " + error;
}

int64_t WaveReader::BytesAfterTheSound(int64_t most) {
    if (!file->Streamed() || !file->LengthKnown()) return 0;
    return static_cast<int64_t>(file->BytesAfterTheSound(static_cast<uint64_t>(most)));
}

// --- The writer ---------------------------------------------------------------

// The output: its header first (sizes known from the input; a float file's
// peaks mended at the end), then the sound as it comes. Into a pipe the
// header goes when the sound begins, with "to the end" for its sizes and no
// peaks (they are not known yet).
WaveWriter::WaveWriter(const std::string& name, const wave::Format& format, int quantiseTo,
                       std::vector<unsigned char> chunks, MetadataReport metadata, uint64_t plannedFrames)
    : name(name),
      format(format),
      quantiseTo(quantiseTo),
      chunks(std::move(chunks)),
      metadata(std::move(metadata)),
      peaks(static_cast<size_t>(format.channels)) {
    if (wave::Header(format, plannedFrames, this->chunks, nullptr, 0).empty())
        throw HostError(name + ": the output would be larger than a WAV file holds (4 GiB); nothing was written");
    out = std::make_unique<SoundOutput>(name);
    if (out->Streaming()) {
        // (The Linux host's libsndfile writes no extensible WAV into a pipe.)
        // In the Linux host's words (libsndfile writes no extensible WAV into a pipe).
        if (format.extensible)
            throw HostError("-: it cannot be streamed in this form (an extensible WAV, which keeps a channel mask or "
                            "valid bits, needs a file): give an output file, or -t au");
        held = wave::StreamHeader(format, this->chunks);
    } else {
        const std::vector<unsigned char> header = wave::Header(format, plannedFrames, this->chunks, nullptr, 0);
        out->Write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    }
}

WaveWriter::~WaveWriter() = default;

void WaveWriter::SendHeld() {
    if (held.empty()) return;
    out->Write(std::string_view(reinterpret_cast<const char*>(held.data()), held.size()));
    held.clear();
}

void WaveWriter::Put(const double* const* channel, size_t count, int64_t framesBefore) {
    encoded.resize(count * static_cast<size_t>(format.FrameBytes()));
    wave::Encode(channel, count, format, quantiseTo, encoded.data(), peaks.data(), static_cast<uint64_t>(framesBefore));
    SendHeld();
    out->Write(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
}

// Each sample as the output holds it: encoded in the output's format and
// decoded again.
std::optional<std::vector<double>> WaveWriter::HeldSamples(const std::vector<double>& frames, size_t count) const {
    const auto channels = static_cast<size_t>(format.channels);
    std::vector<std::vector<double>> in(channels, std::vector<double>(count)), back = in;
    std::vector<const double*> from(channels);
    std::vector<double*> to(channels);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t f = 0; f < count; ++f) in[c][f] = frames[f * channels + c];
        from[c] = in[c].data();
        to[c] = back[c].data();
    }
    std::vector<unsigned char> bytes(count * static_cast<size_t>(format.FrameBytes()));
    std::vector<wave::Peak> ignored(channels);
    wave::Encode(from.data(), count, format, quantiseTo, bytes.data(), ignored.data(), 0);
    wave::Decode(bytes.data(), count, format, to.data());
    std::vector<double> held(frames.size());
    for (size_t f = 0; f < count; ++f)
        for (size_t c = 0; c < channels; ++c) held[f * channels + c] = back[c][f];
    return held;
}

void WaveWriter::Finish(int64_t frames, const Loudness*, FileReport& report) {
    const auto written = static_cast<uint64_t>(frames);
    const uint64_t data = written * static_cast<uint64_t>(format.FrameBytes());
    SendHeld();
    if (data & 1) {
        const unsigned char pad = 0;
        out->Write(std::string_view(reinterpret_cast<const char*>(&pad), 1));
    }
    if (!out->Streaming()) {
        const std::vector<unsigned char> header =
            wave::Header(format, written, chunks, peaks.data(), static_cast<uint32_t>(std::time(nullptr)));
        if (header.empty()) throw HostError(name + ": the output would be larger than a WAV file holds (4 GiB)");
        out->WriteAt(0, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    }
    out->Commit();
    report.container = "wav";
    report.sampleFormat = EncodingName(format.encoding);
    report.metadata = std::move(metadata);
    if (format.extensible) {
        report.validBits = format.validBits;
        report.channelMask = format.channelMask;
    }
}

double WaveSeconds(const std::string& file) {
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
