/*
 * Feeds one side's samples to libebur128 and reads back loudness, range and true peak, or the
 * reason a figure is absent. The constructor settles whether measuring is possible; where it is
 * not, the state stays null and the reason is kept. Add interleaves each block and stops feeding
 * the library at the first non-finite sample or library error. Result checks failure, then
 * non-finite input, then silence, before it asks the library anything.
 */
#include "sound/measure/loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace host {
namespace {

// BS.1770's K-weighting is a high-pass at 38 Hz and a shelf at 1.7 kHz;
// libebur128 designs both for any rate, but below a few kHz the shelf lies
// beyond the band and the figures mean nothing (it gives +inf at 1 kHz).
// 8 kHz, telephone sound, is the lowest rate of common use.
constexpr int kLeastRate = 8000;

double AsWritten(double sample) {
    if (std::isnan(sample)) return -1.0;
    return std::clamp(sample, -1.0, 1.0);
}

}  // namespace

// Not copyable, since two owners would destroy the same libebur128 state.
struct LoudnessMeter::State {
    explicit State(ebur128_state* s) : s(s) {}
    ~State() { ebur128_destroy(&s); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ebur128_state* s;
};

LoudnessMeter::LoudnessMeter(int channels, int sampleRate) : channels(channels), sampleRate(sampleRate) {
    if (sampleRate < kLeastRate) {
        failure = "not measured below " + std::to_string(kLeastRate) + " Hz";
        return;
    }
    if (ebur128_state* s = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK))
        state = std::make_unique<State>(s);
    else
        failure = "libebur128 cannot measure " + std::to_string(channels) + " channels at " +
                  std::to_string(sampleRate) + " Hz";
}

LoudnessMeter::LoudnessMeter(int channels, int sampleRate, const std::vector<std::string>& names)
    : LoudnessMeter(channels, sampleRate) {
    // The delegated constructor may have left no state. One or two channels keep the library's
    // default map.
    if (!state || channels <= 2) return;
    for (size_t c = 0; c < names.size() && c < static_cast<size_t>(channels); ++c) {
        const std::string& n = names[c];
        // Channels beyond the end of `names` keep the library's default position.
        const int type = n == "FL"                 ? EBUR128_LEFT
                         : n == "FR"               ? EBUR128_RIGHT
                         : n == "FC"               ? EBUR128_CENTER
                         : n == "LFE"              ? EBUR128_UNUSED
                         : n == "BL" || n == "SL"  ? EBUR128_LEFT_SURROUND
                         : n == "BR" || n == "SR"  ? EBUR128_RIGHT_SURROUND
                         : n == "BC"               ? EBUR128_Mp180
                                                   : EBUR128_CENTER;
        ebur128_set_channel(state->s, static_cast<unsigned>(c), type);
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const double* const* channel, size_t count, bool asWritten) {
    if (!state || nonFinite || count == 0) return;
    const auto width = static_cast<size_t>(channels);
    // The buffer grows to the largest block seen and is reused; only its first count * width
    // values are this block's.
    if (interleaved.size() < count * width) interleaved.resize(count * width);
    bool finite = true, nonZero = false;
    for (size_t c = 0; c < width; ++c) {
        const double* from = channel[c];
        double* to = interleaved.data() + c;
        for (size_t i = 0; i < count; ++i, to += width) {
            // Converted before the finiteness test, so with `asWritten` no sample can set
            // `nonFinite`.
            const double sample = asWritten ? AsWritten(from[i]) : from[i];
            finite &= std::isfinite(sample);
            nonZero |= sample != 0;
            *to = sample;
        }
    }
    frames += static_cast<long long>(count);
    if (!finite) {
        nonFinite = true;
        return;
    }
    sound |= nonZero;
    // Dropping the state makes later calls to Add return at once, and Result then reports this
    // failure.
    if (ebur128_add_frames_double(state->s, interleaved.data(), count) != EBUR128_SUCCESS) {
        failure = "libebur128 ran out of memory";
        state.reset();
    }
}

Loudness LoudnessMeter::Result() {
    Loudness result;
    if (!failure.empty()) {
        result.whyNone = failure;
        return result;
    }
    if (nonFinite) {
        result.whyNone = "non-finite samples";
        return result;
    }
    if (!sound) {
        result.whyNone = "silent";
        return result;
    }
    double peak = 0;
    for (int c = 0; c < channels; ++c) {
        double channelPeak = 0;
        if (ebur128_true_peak(state->s, static_cast<unsigned>(c), &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    // Stored before the loudness is asked for, so the early returns below keep it. A linear peak
    // of 1.0 is 0 dBTP, 0.5 about -6.
    if (peak > 0 && std::isfinite(peak)) result.truePeak = 20.0 * std::log10(peak);
    double integrated = -HUGE_VAL;
    if (ebur128_loudness_global(state->s, &integrated) != EBUR128_SUCCESS || std::isnan(integrated) ||
        integrated == HUGE_VAL) {
        result.whyNone = "libebur128 gave no figure";
        return result;
    }
    // Minus infinity means no block was counted. The length tells why, in whole numbers: at 48000
    // Hz, 19199 frames give 191990 < 192000, so too short; 19200 frames are enough.
    if (integrated == -HUGE_VAL) {
        result.whyNone =
            frames * 10 < static_cast<long long>(sampleRate) * 4 ? "shorter than 400 ms" : "gating left nothing";
        return result;
    }
    result.integrated = integrated;
    double range = 0;
    if (ebur128_loudness_range(state->s, &range) == EBUR128_SUCCESS && std::isfinite(range)) result.range = range;
    if (!result.range) result.whyNone = "no loudness range";
    return result;
}

}  // namespace host
