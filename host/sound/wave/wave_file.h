// WAV files of the host's own, for the builds without libsndfile (Windows):
// the RIFF/WAVE header read from any byte source and written in exactly the
// form libsndfile writes it, and the samples converted exactly as libsndfile
// converts them, so that both hosts give the same bytes for the same input.
// No file system here: the callers read and write the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host::wave {

// The encodings read and written: 16- and 24-bit PCM, 32- and 64-bit float.
enum class Encoding { Pcm16, Pcm24, Float, Double };

struct Format {
    Encoding encoding = Encoding::Pcm16;
    int channels = 1;
    int sampleRate = 44100;
    // WAVE_FORMAT_EXTENSIBLE: its valid bits and channel mask (written as
    // they are; an integer output's samples are quantised to the valid bits).
    bool extensible = false;
    int validBits = 0;
    uint32_t channelMask = 0;

    int SampleBytes() const;
    int FrameBytes() const { return SampleBytes() * channels; }
    bool Integer() const { return encoding == Encoding::Pcm16 || encoding == Encoding::Pcm24; }
};

// Reads exactly `count` bytes at `at` into `out`; false with `error` the
// system's reason (or "the file ends early").
using ReadAt = std::function<bool(unsigned char* out, uint64_t count, uint64_t at, std::string& error)>;

// A WAV input as its header describes it.
struct Layout {
    Format format;
    uint64_t dataAt = 0;     // where the sound data starts
    uint64_t dataBytes = 0;  // as its chunk states it, within the file
    uint64_t Frames() const { return dataBytes / static_cast<uint64_t>(format.FrameBytes()); }
};

// The header of a file of `fileSize` bytes, or why it is not one the host
// reads, in the host's words as the Linux host gives them ("the file is
// empty, not a sound file", "the file is damaged: its header does not hold
// together", "the file is cut short: its header gives ...").
struct HeaderResult {
    std::optional<Layout> layout;
    std::string error;  // when there is no layout
    int channels = 0;   // a layout's channel count beyond two, with an error
};
HeaderResult ReadHeader(const ReadAt& read, uint64_t fileSize);

// Each channel's largest magnitude in a float file and the frame where it
// first occurs, for the PEAK chunk.
struct Peak {
    double value = 0;  // written as a float
    uint32_t frame = 0;
};

// The header libsndfile writes for `format` and `frames` frames: "fmt "
// (16 bytes for PCM and float, 40 for extensible), "fact" for float and
// extensible, "PEAK" for float (with `peaks` and `timestamp`, zero where
// not given), then `chunks` (whole chunks with their headers, as spliced),
// then the "data" chunk's header. Empty when the sizes do not fit the
// 32-bit fields.
std::vector<unsigned char> Header(const Format& format, uint64_t frames, const std::vector<unsigned char>& chunks,
                                  const Peak* peaks, uint32_t timestamp);

// The header libsndfile's writer gives a WAV stream that cannot seek back
// (standard output into a pipe): Header's for no frames, with the PEAK
// chunk's place held by a "PAD " chunk of zeroes (its peaks are not known
// when the header goes), and the RIFF and data sizes 0xFFFFFFFF, "to the
// end". Empty where Header is.
std::vector<unsigned char> StreamHeader(const Format& format, const std::vector<unsigned char>& chunks);

// `frames` frames of `format` into left (and right for two channels) as
// libsndfile reads them as doubles: PCM over full scale 1.0 (16-bit over
// 32768, 24-bit over 8388608), floats as they are.
void Decode(const unsigned char* in, size_t frames, const Format& format, double* left, double* right);
// The same into `channel[c]` for each of the format's channels.
void Decode(const unsigned char* in, size_t frames, const Format& format, double* const* channel);

// The channels into `frames` frames of `format` as libsndfile writes doubles
// with clipping on: PCM scaled to 32 bits, clipped, rounded to nearest even
// (NaN as negative full scale) and its high bits kept; or, with `validBits`
// below the sample's bits, quantised to them (wave_format.h's rule).
// Floats as they are, and each channel's peak raised in `peaks` (frame
// numbers from `firstFrame`).
void Encode(const double* left, const double* right, size_t frames, const Format& format, int validBits,
            unsigned char* out, Peak* peaks, uint64_t firstFrame);
// The same from `channel[c]` for each of the format's channels (`peaks`
// one for each).
void Encode(const double* const* channel, size_t frames, const Format& format, int validBits, unsigned char* out,
            Peak* peaks, uint64_t firstFrame);

// libsndfile's PCM conversion of one sample: scaled to 32 bits, clipped,
// rounded to nearest even; NaN gives INT32_MIN.
int32_t Scaled32(double sample);

}  // namespace host::wave
