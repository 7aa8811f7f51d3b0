// What processing one sound file found and did: the figures every report
// (summary, JSON, plot) is made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sound/measure/loudness_meter.h"

namespace host {

struct ChannelReport {
    double inputPeak = 0;
    double effectPeak = 0;             // of the effect's output, before the output's format holds it
    std::optional<double> outputPeak;  // as the output file holds it; none analysing, or where not known
    // The gains (output over input peak) of the first and of the loudest
    // block with sound, none for a silent channel; where the loudest starts.
    std::optional<double> initialGain, largestGain;
    double largestGainAt = 0;  // seconds
    double finalGain = 1;      // of the last block with sound; 1 for a silent channel (left as it is)
    int64_t clipped = 0;       // beyond full scale (clipped by an integer format)
    int64_t nonFiniteInput = 0, nonFiniteOutput = 0;  // NaN and infinite samples
};

// Where the output peaks come from: the samples the effect gave as the
// output's format holds them (PCM, float, A-law, u-law, FLAC, ALAC hold each
// sample by itself), the written file decoded again (lossy and adaptive
// codecs), or nowhere (analysing; such a codec into a pipe).
enum class PeakSource { None, Samples, Decoded };

// One block as the effect handled it: its start (seconds), and per channel
// its input peak, output peak and gain (output over input peak).
struct BlockLevels {
    double time = 0;
    std::vector<double> inputPeak, outputPeak, gain;  // one per channel
};

// What became of the input's metadata: phrases, each whole.
struct MetadataReport {
    std::vector<std::string> carried;     // "chunks LIST, bext, iXML", "3 tags, 1 picture, mapped"
    std::vector<std::string> dropped;     // tags of the old level: "REPLAYGAIN_TRACK_GAIN"
    std::vector<std::string> notCarried;  // "3 tags, 2 pictures: AU holds no tags"
    bool Empty() const { return carried.empty() && dropped.empty() && notCarried.empty(); }
};

// The input's container and encoding as reports name them ("wav", "pcm16"),
// and an extensible input's valid bits and channel mask (0: not one).
struct InputFormat {
    std::string container, sampleFormat;
    int validBits = 0;
    uint32_t channelMask = 0;
};

// How a lossy output's encoder was set: its name ("LAME", "libvorbis",
// "libopus"), its mode ("vbr", "cbr", "abr"), the quality on the host's one
// scale (0-10; none for MP3's constant and average modes) and the bitrate
// (kbit/s; 0 where not known), the setting as the codec's tools name it
// ("-V 2"), where it came from ("input", "--quality", "--bitrate",
// "default") and why it is not what was read or asked, where it is not.
struct EncoderReport {
    std::string encoder, mode;
    std::optional<double> quality;
    double kbps = 0;
    std::string setting, from, note;
};

struct FileReport {
    std::string input, output;
    InputFormat inputFormat;
    int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<ChannelReport> channel;  // one per channel, in the order of channelNames
    // Each channel's name (channel_layout.h: "left", "right", "mono"; "FL",
    // "LFE", ... for a file of more channels or with a channel mask), and the
    // layout's description for messages; the input's mask (0: none stated).
    std::vector<std::string> channelNames;
    std::string layout;
    // The groups of channels through one stream of the plug-in each, by
    // position ({0, 1}, {2, 3}, {4}), and each channel's target.
    std::vector<std::vector<int>> streams;
    std::vector<uint32_t> targets;
    int64_t clipped = 0;                              // samples beyond full scale, clipped by an integer format
    int64_t nonFiniteInput = 0, nonFiniteOutput = 0;  // NaN and infinite samples
    bool integerOutput = false;
    std::string container, sampleFormat;  // of the output ("" when nothing was written)
    // A WAVE_FORMAT_EXTENSIBLE output's valid bits and channel mask (0: not one).
    int validBits = 0;
    uint32_t channelMask = 0;
    PeakSource outputPeaks = PeakSource::None;
    // An output resampled after the effect: its rate and frames (0: the
    // input's), and why where the host chose the rate itself (Opus).
    int outputSampleRate = 0;
    int64_t outputFrames = 0;
    std::string resampledWhy;
    std::optional<EncoderReport> encoder;  // a lossy output's
    // The effect's parameters as the file went through it (none with --bypass).
    bool effect = true;
    uint32_t targetLeft = 0, targetRight = 0;  // percent of full scale
    bool lock = false;
    bool fixedGain = false;  // one gain per channel for the file (--gain fixed)
    bool sameGain = false;   // and the same one for every channel (--same-gain)
    // What a person should know about the output (clipping, silence, a huge
    // gain), a sentence each without the file's name.
    std::vector<std::string> warnings;
    MetadataReport metadata;
    // EBU R128 loudness of the input and of the output as written; absent
    // where not measured (ProcessOptions::loudness).
    std::optional<Loudness> inputLoudness, outputLoudness;
    std::vector<BlockLevels> blocks;  // when ProcessOptions::collectBlocks
    double seconds = 0;               // wall time spent
};

}  // namespace host
