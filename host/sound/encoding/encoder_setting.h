// How an output's lossy encoder (LAME for MP3, libvorbis, libopus, through
// libsndfile) is set: at the input's own setting where the input is of the
// same codec, at what --quality or --bitrate asks, else at a stated default;
// with what the reports say of it.
//
// One quality scale for every codec, 0 (the smallest file) to 10 (the best
// sound), is libsndfile's compression level L read as Q = 10 x (1 - L):
//   MP3   variable bitrate at LAME -V (10 - Q): Q 8 is -V 2
//   Vorbis                    at oggenc -q Q:    Q 5 is -q 5
//   Opus  (6 + 25 x Q) kbit/s a channel:        Q 2.32 is 64 kbit/s a channel
// MP3 at a constant or average bitrate is set by its bitrate: libsndfile
// writes (max - (max - min) x L) kbit/s, max and min those of the output's
// MPEG version (320 and 32 for 32 kHz and above). libsndfile writes Vorbis
// and Opus at a variable bitrate only.
#pragma once

#include <sndfile.h>

#include <optional>
#include <string>

namespace host {

enum class BitrateMode { Variable, Constant, Average };

struct EncoderSetting {
    int codec = 0;  // SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_VORBIS or SF_FORMAT_OPUS
    BitrateMode mode = BitrateMode::Variable;
    double level = 0;  // libsndfile's compression level, 0-1
    // The quality on the one scale (every mode but MP3's constant and
    // average ones), and the bitrate (kbit/s: MP3's constant and average
    // modes, Opus's target, Vorbis's nominal where known; else 0).
    std::optional<double> quality;
    double kbps = 0;
    std::string from;  // "input", "--quality", "--bitrate" or "default"
    std::string note;  // where the output differs from what was asked or read: why
};

// "LAME", "libvorbis", "libopus".
std::string EncoderName(int codec);
// "vbr", "cbr", "abr".
std::string ModeName(BitrateMode mode);
// The setting as the codec's own tools name it: "-V 2", "-b 320",
// "--abr 160", "-q 5", "96 kbit/s".
std::string SettingText(const EncoderSetting& setting);

// What an input of a lossy codec was encoded at, as its headers say; none
// where it is not MP3, Vorbis or Opus. `fd` is the file's descriptor, read
// with pread and left where it was.
struct InputEncoding {
    int codec = 0;
    BitrateMode mode = BitrateMode::Variable;
    std::optional<double> quality;  // on the one scale
    double kbps = 0;
    std::string note;  // what could not be read, or what libsndfile cannot write of it
};
std::optional<InputEncoding> ReadInputEncoding(SNDFILE* input, int format, int fd);

// What the options ask (at most one of them).
struct EncoderRequest {
    std::optional<double> quality;  // 0-10
    std::optional<double> kbps;
};

// The setting of an output of `format` at `rate` Hz with `channels`; none
// for formats without one (PCM, FLAC, ...). `input` is the input's encoding
// where it is that codec.
std::optional<EncoderSetting> ChooseEncoderSetting(int format, int rate, int channels,
                                                   const std::optional<InputEncoding>& input,
                                                   const EncoderRequest& asked);

// Sets `output`'s encoder (opened, nothing written yet): the level, then
// the mode (which libsndfile applies to the level set before it). False where
// libsndfile refused either.
bool ApplyEncoderSetting(SNDFILE* output, const EncoderSetting& setting);

// The nominal bitrate (bit/s) libvorbis gives quality `q` (0-10) at `rate`
// and `channels`; 0 where it has no such mode.
long VorbisNominal(double q, int rate, int channels);

}  // namespace host
