// Loudness as EBU R128 measures it (ITU-R BS.1770): integrated loudness,
// loudness range and true peak of one side of the effect (its input or its
// output), block by block, with libebur128.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A side's figures; a figure is absent where there is none to give, and
// `whyNone` then says why: "silent" (no sample other than zero, or no
// sample), "shorter than 400 ms" (not one gating block), "gating left
// nothing" (every block below the absolute gate of -70 LUFS),
// "non-finite samples" (NaN or infinity, which have no loudness), "not
// measured below 8000 Hz" (K-weighting needs the band), or what kept
// libebur128 from measuring. A quiet file the gate leaves nothing of
// keeps its true peak. The range of a file with sound but under 3 s (no
// short-term block) is 0 LU, as libebur128 and ffmpeg give it.
struct Loudness {
    std::optional<double> integrated;  // LUFS
    std::optional<double> range;       // LU
    std::optional<double> truePeak;    // dBTP, the largest of the channels'
    std::string whyNone;               // empty where every figure is there
};

// One side's measurement: one libebur128 state, freed with the meter.
// A mono file's channel is measured once (libebur128's default map puts it
// as the left channel, weight 1), as BS.1770 weighs a single channel and as
// ffmpeg's ebur128 filter does by default; not as dual mono (+3 dB), which
// would assume the one channel is played on two loudspeakers.
class LoudnessMeter {
public:
    LoudnessMeter(int channels, int sampleRate);
    // More than two channels, weighed by the speaker each feeds (`names`,
    // channel_layout.h): BS.1770's weights, surround channels +1.5 dB, the
    // LFE left out; a channel of no known speaker weighed as a front one.
    LoudnessMeter(int channels, int sampleRate, const std::vector<std::string>& names);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // One block of every channel, `channel[c]` each. `asWritten` clips each
    // sample to full scale as an integer file holds it (NaN as negative full
    // scale, infinities as full scale of their sign), so the figures are the
    // file's.
    void Add(const double* const* channel, size_t frames, bool asWritten);

    // The figures of everything added.
    Loudness Result();

private:
    struct State;                  // libebur128's, whose type its header names without a tag
    std::unique_ptr<State> state;  // null where libebur128 could not measure
    int channels;
    int sampleRate;
    std::vector<double> interleaved;  // the block as libebur128 takes it
    long long frames = 0;
    bool sound = false;      // a sample other than zero went in
    bool nonFinite = false;  // stops feeding libebur128, whose filters NaN would fill
    std::string failure;     // why libebur128 could not measure
};

}  // namespace host
