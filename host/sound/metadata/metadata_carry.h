// What of an input's metadata goes into its output, and how. Within a
// container family everything is carried in its own form: RIFF chunks
// between WAV, RF64 and W64, AIFF chunks, FLAC blocks, Ogg comments, MP3
// frames. Between families the common fields and pictures are mapped by the
// tag library's property names. Tags that describe the old level are
// dropped; what the output cannot hold is named, never dropped silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sound/measure/file_report.h"
#include "sound/metadata/flac_metadata.h"
#include "sound/measure/loudness_meter.h"
#include "sound/metadata/metadata.h"
#include "sound/streams/output_stream.h"
#include "sound/metadata/riff_chunks.h"
#include "sound/streams/wave_format.h"

namespace host {

// A CAF's tags (the pairs of UTF-8 strings of its "info" chunk: the common
// ones as fields, the others named) and the types of its other chunks that
// hold more than the sound; false where the file at `fd` is no CAF.
bool ReadCafMetadata(int fd, CommonTags& tags, std::vector<std::string>& others);

class MetadataCarry {
public:
    // Reads the metadata of the input open at `inputFd` (with pread) for an
    // output of libsndfile format `outFormat`; none when `carry` is false
    // (--no-metadata). `extensible`: fields of a WAVE_FORMAT_EXTENSIBLE
    // input to keep in an extensible output. Throws HostError naming the
    // input when its metadata cannot be read.
    MetadataCarry(int inputFd, int inFormat, int outFormat, int64_t frames, int sampleRate, const std::string& input,
                  bool carry, std::optional<WaveExtensible> extensible);

    // Before the encoder opens the output: what goes into its header.
    void Prepare(OutputStream& stream);
    // After the encoder has closed the output open at `outputFd` (read and
    // write), before it is put in place: what goes in once the sound is
    // there; `written` frames are in it. A `bext` chunk carried gets the
    // output's loudness where the run measured it (`measured`, else null;
    // `splicedAt`: where the stream put the chunks). Throws HostError naming
    // `output`.
    void Finish(int outputFd, const std::string& output, int64_t written, const Loudness* measured = nullptr,
                int64_t splicedAt = -1);

    // A FLAC output's speakers, as the WAVEFORMATEXTENSIBLE_CHANNEL_MASK
    // comment that flac and ffmpeg read (one carried from the input is
    // replaced); nothing for other outputs.
    void SetFlacChannelMask(uint32_t mask);
    // A W64 output's speakers, written as an extensible format chunk.
    void SetW64ChannelMask(uint32_t mask) { w64Mask = mask; }

    const MetadataReport& Report() const { return report; }
    // The output is written at `toRate` from an input at `fromRate`: what
    // counts the input's samples (cue points and their labels, loops, marks,
    // a FLAC cue sheet) would point elsewhere in it, so it is left out and
    // named; a bext chunk's time reference is counted again at the new rate.
    void Resampled(int fromRate, int toRate);
    // Names something else of the input the output does not hold.
    void NameNotCarried(std::string what) { report.notCarried.push_back(std::move(what)); }

private:
    void CarryRiffChunks(int inputFd);
    void MapTags(int inputFd, int inFormat, const std::string& input);
    void PutIntoFlac(const CommonTags& tags);
    void PutIntoRiff(const CommonTags& tags);

    int inputFd;
    int outFormat;
    int64_t frames;
    int sampleRate;
    std::string input;
    std::vector<Chunk> chunks;                 // into a RIFF or AIFF output's header
    std::optional<FlacMetadata> flac;          // into a FLAC output
    FlacFrameLog flacFrames;                   // its frames as written, for the seek table
    bool carryTags = false;                    // Ogg, MP3: the input's tags whole, after the encoder
    std::optional<CommonTags> mapped;          // Ogg, MP3: mapped tags, after the encoder
    std::optional<WaveExtensible> extensible;  // fields of the fmt chunk to keep
    std::optional<uint32_t> w64Mask;           // a W64 output's speakers
    int64_t bextInSplice = -1;                 // where a bext chunk's loudness fields lie in the spliced bytes
    std::string mappedIntoChunks;              // the report's phrase for tags mapped into `chunks`
    MetadataReport report;
};

}  // namespace host
