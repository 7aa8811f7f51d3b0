// The Windows build's sound files, without libsndfile: a WAV input by its
// name or as standard input (a file read at any offset, a pipe as it comes)
// and a WAV output replaced whole or sent to standard output, as the flow's
// reader and writer (flow/flow.h), with the same metering, chunk carrying and
// reports as the Linux host, and the same bytes in the output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/flow/flow.h"
#include "sound/measure/file_report.h"
#include "sound/wave/wave_file.h"

namespace host {

class InputFile;    // the system's file or standard input
class SoundOutput;  // the replacement being written, or standard output

// The sound's encoding as reports name it ("pcm16").
const char* EncodingName(wave::Encoding encoding);

class WaveReader final : public FlowReader {
public:
    // Opens `name` ("-": standard input) and reads its header. Throws
    // HostError naming it.
    explicit WaveReader(const std::string& name);
    ~WaveReader() override;
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    const wave::Layout& Layout() const { return layout; }
    // False for a stream whose header says "to the end".
    bool LengthKnown() const;
    // The input's chunks that go into an output of `format`, spliced as the
    // Linux host splices them (whole chunks with their headers), and what
    // became of them in `report`.
    std::vector<unsigned char> CarriedChunks(const wave::Format& format, MetadataReport& report) const;

    const std::string& Name() const override { return name; }
    int Channels() const override { return layout.format.channels; }
    int SampleRate() const override { return layout.format.sampleRate; }
    int64_t StatedFrames() const override;
    InputFormat Format() const override;
    size_t Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept override;
    std::optional<std::string> Failure() const override;
    int64_t BytesAfterTheSound(int64_t most) override;

private:
    std::string name;
    std::unique_ptr<InputFile> file;
    wave::Layout layout;
    uint64_t at = 0;      // the next frame's offset
    uint64_t frames = 0;  // left to read
    std::vector<unsigned char> bytes;
    bool failed = false;
    std::string error;
};

class WaveWriter final : public FlowWriter {
public:
    // Opens `name` ("-": standard output) for `format` with `chunks` (as
    // CarriedChunks gives them) and writes its header for `plannedFrames`
    // (into a pipe, when the sound begins); `quantiseTo` valid bits where
    // fewer than the samples' (else 0); `metadata` what became of the
    // input's. Throws HostError naming the output; nothing is then written.
    WaveWriter(const std::string& name, const wave::Format& format, int quantiseTo, std::vector<unsigned char> chunks,
               MetadataReport metadata, uint64_t plannedFrames);
    ~WaveWriter() override;
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    const std::string& Name() const override { return name; }
    bool Integer() const override { return format.Integer(); }
    void Put(const double* const* channel, size_t count, int64_t framesBefore) override;
    void Drain() override {}
    void NameNotCarried(const std::string& what) override { metadata.notCarried.push_back(what); }
    std::optional<std::vector<double>> HeldSamples(const std::vector<double>& frames, size_t count) const override;
    void Finish(int64_t frames, const Loudness* measured, FileReport& report) override;

private:
    void SendHeld();

    std::string name;
    wave::Format format;
    int quantiseTo;
    std::vector<unsigned char> chunks;
    MetadataReport metadata;
    std::unique_ptr<SoundOutput> out;
    std::vector<unsigned char> held;  // a stream's header, until the sound begins
    std::vector<unsigned char> encoded;
    std::vector<wave::Peak> peaks;  // one per channel
};

// The length of a WAV file in seconds, as its header gives it; 0 when it
// cannot be read.
double WaveSeconds(const std::string& file);

}  // namespace host
