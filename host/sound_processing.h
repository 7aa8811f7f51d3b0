// One sound file through the plug-in: read with libsndfile, pulled by
// ProcessStream straight into its buffers, written whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin_library.h"
#include "sound_formats.h"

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
    std::vector<BlockLevels> blocks;      // when ProcessOptions::collectBlocks
    double seconds = 0;                   // wall time spent
};

struct ProcessOptions {
    OutputFormat format = OutputFormat::Same;
    std::optional<Container> type;  // -t; else the output's extension, else the input's container
    bool bypass = false;            // read and write only, without the effect: the floor for benchmarks
    bool write = true;              // false: analyse only; beyond full scale counts as clipped
    bool collectBlocks = false;     // keep every block's levels in the report (for a picture)
    // Decode and encode on threads of their own (the outputs are the same
    // bytes); for one file at a time, where cores are idle.
    bool pipeline = true;
    // Called now and then with the frames done, the total (0 when unknown)
    // and the sample rate.
    std::function<void(int64_t done, int64_t total, int sampleRate)> progress;
};

// Processes `input` into `output` ("-": standard output) with `instance`
// (whose stream it opens and closes). Throws HostError naming the file;
// `output` is then untouched.
FileReport ProcessFile(const PluginLibrary& library, EffectInstance* instance, const std::string& input,
                       const std::string& output, const ProcessOptions& options);

// The length of a sound file in seconds, as its header gives it; 0 when it
// cannot be read or does not say (a pipe).
double SoundSeconds(const std::string& file);

// A stereo tone whose level rises in steps, as a 16-bit WAV file.
void WriteDemoSignal(const std::string& file, double seconds);

}  // namespace host
