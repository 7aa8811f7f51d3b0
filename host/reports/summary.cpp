/*
 * Turns the measured figures of one file, or of one album, into indented plain text for reading.
 * Each of the two public functions builds a single string from top to bottom and returns it,
 * leaving the printing to its caller. Short formatted pieces go through a printf-style helper,
 * while lists and joined names are added to the string directly. Optional figures decide which
 * lines and phrases appear, so a missing value drops its phrase or is replaced by the reason. No
 * state is kept between calls.
 */
#include "reports/summary.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "base/one_line.h"

namespace host {
namespace {

std::string Clock(double seconds) {
    char text[32];
    const int minutes = static_cast<int>(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%06.3f", minutes, seconds - 60.0 * minutes);
    return text;
}

// Appends printf-style text to `out`.
__attribute__((format(printf, 2, 3))) void Append(std::string& out, const char* format, ...) {
    // One call adds at most 1023 characters: vsnprintf cuts longer text and still terminates it.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    out += line;
}

// "input -23.0 LUFS, range 5.2 LU, true peak -1.1 dBTP"; a missing figure
// gives way to why there is none.
void AppendLoudness(std::string& out, const char* side, const Loudness& l) {
    Append(out, "  loudness  %s ", side);
    if (l.integrated) {
        Append(out, "%.1f LUFS", *l.integrated);
    } else {
        Append(out, "none (%s)", l.whyNone.c_str());
    }
    // Range and true peak are tested on their own, so they can appear even after "none".
    if (l.range) Append(out, ", range %.1f LU", *l.range);
    if (l.truePeak) Append(out, ", true peak %.1f dBTP", *l.truePeak);
    out += "\n";
}

// "7.5 (+17.50 dB)"
std::string Gain(double factor) {
    std::string text;
    // A factor of 1 prints as +0.00 dB. Zero has no finite decibel value, which is why FormatAlbum
    // tests for that before calling this.
    Append(text, "%.6g (%+.2f dB)", factor, 20.0 * std::log10(factor));
    return text;
}

}  // namespace

std::string FormatReport(const FileReport& r, bool withWarnings) {
    std::string text;
    // The cast comes first so that the division keeps fractions of a second. A rate of zero gives
    // a duration of 0 instead of a division by zero.
    const double duration = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0;
    if (r.output.empty()) {
        Append(text, "%s (analysed, nothing written)\n", OneLine(r.input).c_str());
    } else {
        Append(text, "%s -> %s\n", OneLine(r.input).c_str(), OneLine(r.output).c_str());
    }
    // Speed is the sound's duration over the seconds taken: 180 s handled in 4 s prints 45.0x.
    Append(text, "  duration %s, %lld frames at %d Hz, %.1fx real time\n", Clock(duration).c_str(),
           static_cast<long long>(r.frames), r.sampleRate, r.seconds > 0 ? duration / r.seconds : 0.0);
    if (!r.effect) {
        text += "  bypassed: the effect did nothing\n";
    } else if (r.channels == 1) {
        Append(text, "  target %u %%%s\n", r.targetLeft, r.fixedGain ? ", fixed gain" : "");
    } else if (r.channels == 2) {
        // The shared gain is tested before the plain fixed gain, so the more specific wording wins
        // when both flags are set.
        Append(text, "  targets left %u %%, right %u %%%s%s\n", r.targetLeft, r.targetRight, r.lock ? ", locked" : "",
               r.sameGain ? ", one fixed gain for both" : r.fixedGain ? ", fixed gain" : "");
    }
    // More channels: the layout, the plug-in's streams, and each channel's
    // target on its own line below.
    const bool many = r.channels > 2;
    const auto nameOf = [&](size_t c) {
        // A channel without a name gets its number counted from one, so index 2 becomes "3".
        return c < r.channelNames.size() ? r.channelNames[c] : std::to_string(c + 1);
    };
    if (many) {
        // Channels of one stream are joined by "+", streams by commas: groups {0, 1} and {2} named
        // L, R and C give "L+R, C".
        std::string streams;
        for (const auto& group : r.streams) {
            streams += streams.empty() ? "" : ", ";
            for (size_t i = 0; i < group.size(); ++i) streams += (i ? "+" : "") + nameOf(static_cast<size_t>(group[i]));
        }
        Append(text, "  %s, through %d streams of the plug-in: %s%s\n", r.layout.c_str(), static_cast<int>(r.streams.size()),
               streams.c_str(), !r.effect ? "" : r.sameGain ? "; one fixed gain for all" : r.fixedGain ? "; fixed gains" : "");
    }
    // Both names are five characters wide, like "mono ", so the peaks line up.
    static const char* names[] = {"left ", "right"};
    for (int c = 0; c < r.channels; ++c) {
        const auto& ch = r.channel[c];
        std::string name = r.channels == 1 ? "mono " : c < 2 && !many ? names[c] : nameOf(static_cast<size_t>(c));
        if (many) {
            // Pads short names to five characters; taking the larger size keeps longer ones from
            // being cut.
            name.resize(std::max<size_t>(name.size(), 5), ' ');
            if (r.effect && static_cast<size_t>(c) < r.targets.size())
                name += "  target " + std::to_string(r.targets[static_cast<size_t>(c)]) + " %,";
        }
        // The output's peak as its file holds it; analysing, the effect's.
        Append(text, "  %s  input peak %.6f, output peak %.6f", name.c_str(), ch.inputPeak,
               ch.outputPeak.value_or(ch.effectPeak));
        // With a file written but no peak of its own, the figure above is the effect's and must
        // say so. Clipping is tested before decoding, so a channel with both gets only the
        // clipping note.
        if (!r.output.empty() && !ch.outputPeak) {
            text += " (the effect's; the file's own was not measured)";
        } else if (ch.outputPeak && ch.clipped > 0) {
            Append(text, " (clipped: the effect's was %.6f)", ch.effectPeak);
        } else if (ch.outputPeak && r.outputPeaks == PeakSource::Decoded) {
            Append(text, " (decoded; the effect's was %.6f)", ch.effectPeak);
        }
        text += "\n         ";
        // Either gain missing marks the channel as silent; the final gain follows in both cases.
        if (ch.initialGain && ch.largestGain) {
            text += "initial gain " + Gain(*ch.initialGain) + ", largest " + Gain(*ch.largestGain) + ", ";
        } else {
            text += "silent: ";
        }
        text += "final gain " + Gain(ch.finalGain) + "\n";
    }
    if (r.encoder) {
        const EncoderReport& e = *r.encoder;
        Append(text, "  encoder   %s %s %s", e.encoder.c_str(), e.mode.c_str(), e.setting.c_str());
        std::string figures;
        if (e.quality) Append(figures, "quality %g", *e.quality);
        // The nominal rate is added only for vbr, and only if the setting does not already state
        // kbit/s. Rounding to tenths turns 127.96 into 128.
        if (e.kbps > 0 && e.setting.find("kbit/s") == std::string::npos && e.mode == "vbr")
            Append(figures, "%snominal %g kbit/s", figures.empty() ? "" : ", ", std::round(e.kbps * 10) / 10);
        if (!figures.empty()) text += " (" + figures + ")";
        text += e.from == "input" ? ", the input's" : e.from == "default" ? ", the default" : ", from " + e.from;
        if (!e.note.empty()) text += ": " + e.note;
        text += "\n";
    }
    // An output rate of zero counts as not given. The frames here are the output's, unlike those
    // on the duration line.
    if (r.outputSampleRate > 0 && r.outputSampleRate != r.sampleRate)
        Append(text, "  resampled %d Hz -> %d Hz after the effect, %lld frames written%s%s\n", r.sampleRate,
               r.outputSampleRate, static_cast<long long>(r.outputFrames), r.resampledWhy.empty() ? "" : ": ",
               r.resampledWhy.c_str());
    if (r.inputLoudness) AppendLoudness(text, "input", *r.inputLoudness);
    if (r.outputLoudness) AppendLoudness(text, "output", *r.outputLoudness);
    // The count is the same either way; without an output file nothing was clipped yet, so the
    // wording is conditional.
    if (r.clipped > 0)
        Append(text,
               r.output.empty() ? "  %lld samples beyond full scale (an integer format would clip them)\n"
                                : "  %lld samples beyond full scale clipped\n",
               static_cast<long long>(r.clipped));
    if (r.nonFiniteInput > 0 || r.nonFiniteOutput > 0) {
        Append(text, "  non-finite samples (NaN, infinity): %lld in the input, %lld in the output\n",
               static_cast<long long>(r.nonFiniteInput), static_cast<long long>(r.nonFiniteOutput));
        if (r.integerOutput && r.nonFiniteOutput > 0)
            Append(text,
                   "  the integer format holds neither: infinities were written as full scale of their sign, "
                   "NaN as negative full scale\n");
    }
    // What became of the metadata, a line for each of what was carried,
    // dropped and left out.
    const auto line = [&](const char* what, const std::vector<std::string>& items) {
        // An empty list gives no line at all; otherwise its items share one line, parted by
        // semicolons.
        if (items.empty()) return;
        text += std::string("  metadata ") + what + ": ";
        for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "; " : "") + items[i];
        text += "\n";
    };
    line("carried", r.metadata.carried);
    line("dropped (the old level)", r.metadata.dropped);
    line("not carried", r.metadata.notCarried);
    if (withWarnings)
        for (const std::string& warning : r.warnings) text += "  warning: " + warning + "\n";
    return text;
}

std::string FormatAlbum(const AlbumOutcome& a) {
    std::string text;
    const size_t tracks = a.tracks.size();
    // The plural follows the album's total, not the processed count: "1 of 3 tracks". The
    // same-gain flag matters only when the gain is fixed.
    Append(text, "album %s (%s): %lld of %lld track%s processed, %s\n", OneLine(a.name).c_str(),
           OneLine(a.directory).c_str(), static_cast<long long>(a.processed), static_cast<long long>(tracks),
           tracks == 1 ? "" : "s",
           !a.fixedGain  ? "one running gain carried from track to track"
           : a.sameGain ? "one fixed gain for every channel"
                        : "a fixed gain per channel");
    // Peaks and gains are read by the same index, so both must be at least as long as the names.
    // Without names only the heading is printed.
    for (size_t c = 0; c < a.channelNames.size(); ++c) {
        Append(text, "  %-5s  album peak %.6f", a.channelNames[c].c_str(), a.peaks[c]);
        // A gain of zero would print as -inf dB, so it is left out like a missing one. The channel
        // is then called silent only if its peak is exactly 0.
        if (a.gains[c] && std::isfinite(20.0 * std::log10(*a.gains[c])))
            text += std::string(a.fixedGain ? ", gain " : ", final gain ") + Gain(*a.gains[c]);
        else if (a.peaks[c] == 0)
            text += ", silent";
        text += "\n";
    }
    return text;
}

}  // namespace host
