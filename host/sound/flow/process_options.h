// How one sound file is processed: what the command line asks of every
// host's file processing (file_processing.h with libsndfile,
// wave_processing.h without).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sound/flow/channel_streams.h"

#include "sound/streams/containers.h"

namespace host {

// Each channel's peak, in the flow's order.
using ChannelPeaks = std::vector<double>;

// A track's speakers and each channel's peak over all of it, in the flow's
// order, read as the effect would get it (an album's first pass).
struct TrackPeaks {
    ChannelLayout layout;
    ChannelPeaks peaks;  // one per channel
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
    // One gain per channel for the whole file (--gain fixed): the input is
    // read twice, first for each channel's peak, which primes the effect.
    bool fixedGain = false;
    // With fixedGain: one gain for every channel, from the largest peak
    // among them (--same-gain; the targets are equal).
    bool sameGain = false;
    // With fixedGain: the peaks that prime the effect, measured already over
    // more than this input (its album's); the input is then read once.
    std::optional<ChannelPeaks> primingPeaks;
    // Each channel's target by position or by name (--channel-targets),
    // resolved against each file's layout; empty: the preset's and the
    // overrides' left and right targets for every pair.
    std::vector<ChannelTarget> channelTargets;
    // The output replaces its input: it is written in the input's own
    // container, whatever the name's extension says.
    bool inPlace = false;
    // Carry the input's metadata into the output (--no-metadata: false).
    bool metadata = true;
    // Measure the loudness of the input and the output (EBU R128: integrated,
    // range, true peak). Costs more than the effect: true peak oversamples.
    bool loudness = false;
    // The output's rate (--rate), resampled to after the effect where it is
    // not the input's; 0: the input's (an Opus output from a rate Opus does
    // not hold: 48 kHz).
    int rate = 0;
    // A lossy output's encoder setting (--quality, on the one scale 0-10;
    // --bitrate, kbit/s); neither: the input's own, else a default.
    std::optional<double> quality, bitrateKbps;
    // Called now and then with the frames done, the total (0 when unknown)
    // and the sample rate.
    std::function<void(int64_t done, int64_t total, int sampleRate)> progress;
};

}  // namespace host
