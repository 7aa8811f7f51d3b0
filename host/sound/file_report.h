// What processing one sound file found and did: the figures every report
// (summary, JSON, plot) is made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sound/loudness_meter.h"

namespace host {

struct ChannelReport {
    double inputPeak = 0, outputPeak = 0, finalGain = 1;
    int64_t clipped = 0;                              // beyond full scale (clipped by an integer format)
    int64_t nonFiniteInput = 0, nonFiniteOutput = 0;  // NaN and infinite samples
};

// One block as the effect handled it: its start (seconds), and per channel
// its input peak, output peak and gain (output over input peak).
struct BlockLevels {
    double time = 0;
    double inputPeak[2] = {0, 0}, outputPeak[2] = {0, 0}, gain[2] = {1, 1};
};

// What became of the input's metadata: phrases, each whole.
struct MetadataReport {
    std::vector<std::string> carried;     // "chunks LIST, bext, iXML", "3 tags, 1 picture, mapped"
    std::vector<std::string> dropped;     // tags of the old level: "REPLAYGAIN_TRACK_GAIN"
    std::vector<std::string> notCarried;  // "3 tags, 2 pictures: AU holds no tags"
    bool Empty() const { return carried.empty() && dropped.empty() && notCarried.empty(); }
};

struct FileReport {
    std::string input, output;
    int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    ChannelReport channel[2];
    int64_t clipped = 0;                              // samples beyond full scale, clipped by an integer format
    int64_t nonFiniteInput = 0, nonFiniteOutput = 0;  // NaN and infinite samples
    bool integerOutput = false;
    std::string container, sampleFormat;  // of the output ("" when nothing was written)
    // A WAVE_FORMAT_EXTENSIBLE output's valid bits and channel mask (0: not one).
    int validBits = 0;
    uint32_t channelMask = 0;
    MetadataReport metadata;
    // EBU R128 loudness of the input and of the output as written; absent
    // where not measured (ProcessOptions::loudness).
    std::optional<Loudness> inputLoudness, outputLoudness;
    std::vector<BlockLevels> blocks;  // when ProcessOptions::collectBlocks
    double seconds = 0;               // wall time spent
};

}  // namespace host
