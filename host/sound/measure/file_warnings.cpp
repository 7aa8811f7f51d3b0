/*
 * Turns a finished file report into sentences for a person. WarningsOf goes through the report by
 * subject: targets of zero, then each channel's infinite input and very high gain, clipping,
 * decoded peaks beyond full scale, and last non-finite output. Where a lower target would help,
 * LargestTargetWithinFullScale works out which one to suggest. An empty output name means that the
 * file was just analysed, which turns the wording from what happened to what would happen.
 */
#include "sound/measure/file_warnings.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "targeton/plugin.h"

namespace host {
namespace {

__attribute__((format(printf, 1, 2))) std::string Text(const char* format, ...) {
    // vsnprintf cuts a longer sentence at 1023 characters instead of writing past the buffer.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return line;
}

// The encodings of lossy codecs, as reports name them.
bool LossyEncoding(const std::string& name) {
    // A name not listed here gets the wording for formats that store non-finite samples as they
    // are, so a further lossy codec has to be added.
    return name == "vorbis" || name == "opus" || name == "mp1" || name == "mp2" || name == "mp3";
}

// 75.5 seconds become "1:15.500"; the seconds are padded to six characters, so 5 reads "0:05.000".
std::string Clock(double seconds) {
    const int minutes = static_cast<int>(seconds / 60);
    return Text("%d:%06.3f", minutes, seconds - 60.0 * minutes);
}

}  // namespace

// Takes the peak to grow in proportion to the target. A peak of 1.3 at target 100 gives a guess of
// 76: 76 stays at 0.988, while 77 would reach 1.001, so 76 is returned.
uint32_t LargestTargetWithinFullScale(double peak, uint32_t target) {
    // Without a positive peak or target there is no proportion to work from, so no limit below the
    // maximum is given. The negated comparison takes in a NaN peak as well.
    if (!(peak > 0) || target == 0) return TARGETON_TARGET_MAX;
    const auto within = [&](uint32_t t) { return peak / target * t <= 1.0; };
    const double guess = std::floor(target / peak);
    // Compared with the maximum before the cast, since converting a double too large for uint32_t
    // is undefined. An infinite peak gives a guess of 0 and stays there.
    uint32_t t = guess >= TARGETON_TARGET_MAX ? TARGETON_TARGET_MAX : guess > 0 ? static_cast<uint32_t>(guess) : 0;
    while (t > 0 && !within(t)) --t;  // the guess is off by one at most
    while (t < TARGETON_TARGET_MAX && within(t + 1)) ++t;
    return t;
}

// The report is just read and the sentences are returned, so the caller has to store them.
// `channel` needs an entry for each of the report's channels.
std::vector<std::string> WarningsOf(const FileReport& r) {
    std::vector<std::string> warnings;
    const bool analysed = r.output.empty();
    const bool mono = r.channels == 1;
    // A file of more channels names each by its speaker; its targets are
    // each channel's own, set by --channel-targets.
    const bool many = r.channels > 2;
    // The prefix that opens a channel's sentences: a speaker's name for more than two channels,
    // nothing for mono, else the side.
    const auto side = [&](int c) {
        if (many && static_cast<size_t>(c) < r.channelNames.size()) return r.channelNames[static_cast<size_t>(c)] + ": ";
        return mono ? std::string() : std::string(c == 0 ? "left: " : "right: ");
    };
    const auto target = [&](int c) {
        if (many && static_cast<size_t>(c) < r.targets.size()) return r.targets[static_cast<size_t>(c)];
        return c == 0 ? r.targetLeft : r.targetRight;
    };
    // The option that sets a channel's target: a locked pair's right follows -l.
    const auto option = [&](int c) { return many ? "--channel-targets" : c == 0 || r.lock ? "-l" : "-r"; };

    if (r.effect && many) {
        std::string silent;
        // Collects the names of the silent channels in one string; the last two characters cut off
        // are the prefix's colon and space. With FL and LFE at 0 it holds "FL LFE".
        for (int c = 0; c < r.channels; ++c)
            if (target(c) == 0) silent += (silent.empty() ? "" : " ") + side(c).substr(0, side(c).size() - 2);
        if (!silent.empty())
            warnings.push_back(Text("the target of %s is 0 %%: %s silent", silent.c_str(),
                                    analysed ? "it would be" : "it is"));
    } else if (r.effect && r.channels > 0) {
        // Mono has no right target to look at, so the right one counts only for two channels.
        const bool left = r.targetLeft == 0, right = !mono && r.targetRight == 0;
        const char* is = analysed ? "would be" : "is";
        if (left && (mono || right)) {
            warnings.push_back(Text("the target%s 0 %%: the output %s silent", mono ? " is" : "s are", is));
        } else if (left || right) {
            // Just one side is at 0 here, as both together were handled above.
            const int c = left ? 0 : 1;
            const char* name = c == 0 ? "left" : "right";
            warnings.push_back(
                Text("the %s target is 0 %% (%s 0): the output's %s channel %s silent", name, option(c), name, is));
        }
    }
    for (int c = 0; c < r.channels; ++c) {
        const ChannelReport& ch = r.channel[c];
        if (r.effect && std::isinf(ch.inputPeak))
            warnings.push_back(side(c) + Text("the input holds infinite samples: from the first one on the gain is 0, "
                                              "and the output %s silent",
                                              analysed ? "would be" : "is"));
        // A silent channel has no largest gain and is passed over. The ratio is shown in decibels:
        // a gain of 100 reads +40.0 dB.
        if (ch.largestGain && *ch.largestGain > kLargestQuietGain)
            warnings.push_back(side(c) +
                               Text("the gain reaches %+.1f dB at %s: near-silent sound (a lead-in's noise or hum) "
                                    "is raised that much",
                                    20 * std::log10(*ch.largestGain), Clock(ch.largestGainAt).c_str()));
    }
    for (int c = 0; c < r.channels; ++c) {
        const ChannelReport& ch = r.channel[c];
        // Samples beyond full scale are no loss in a format that can hold them, so they are
        // mentioned for integer output alone.
        if (ch.clipped == 0 || !r.integerOutput) continue;
        std::string text = side(c);
        const auto count = static_cast<long long>(ch.clipped);
        if (analysed) {
            text += Text("%lld samples beyond full scale (the effect's peak %.6f): an integer output format would "
                         "clip them",
                         count, ch.effectPeak);
        } else {
            text += Text("%lld samples beyond full scale clipped by the %s format (the effect's peak %.6f", count,
                         r.sampleFormat.c_str(), ch.effectPeak);
            text += ch.outputPeak ? Text(", the file's %.6f)", *ch.outputPeak) : std::string(")");
        }
        // A peak of 1.3 from a left target of 100 adds "-l 76 or lower". With a target of 0 there
        // is nothing to lower.
        if (r.effect && target(c) > 0)
            text += Text("; %s %u or lower keeps %s within full scale", option(c),
                         LargestTargetWithinFullScale(ch.effectPeak, target(c)), analysed ? "them" : "it");
        warnings.push_back(text);
    }
    // A lossy codec's decoded sound can peak beyond what went in.
    for (int c = 0; c < r.channels; ++c) {
        const ChannelReport& ch = r.channel[c];
        // The negated comparison skips a NaN peak along with those within full scale.
        if (r.outputPeaks != PeakSource::Decoded || !ch.outputPeak || !(*ch.outputPeak > 1.0)) continue;
        std::string text = side(c) + Text("the %s output decodes to a peak of %.6f (the effect's %.6f), beyond full "
                                          "scale: a player that decodes it to integers clips it",
                                          r.sampleFormat.c_str(), *ch.outputPeak, ch.effectPeak);
        // Reckoned from the decoded peak, so the codec's overshoot is allowed for: 1.05 at target
        // 100 suggests 95, even where the effect's own peak was 1.0.
        if (r.effect && target(c) > 0)
            text += Text("; %s %u or lower keeps it within full scale", option(c),
                         LargestTargetWithinFullScale(*ch.outputPeak, target(c)));
        warnings.push_back(text);
    }
    // One sentence for the whole file, from the total over its channels.
    if (r.nonFiniteOutput > 0) {
        const auto count = static_cast<long long>(r.nonFiniteOutput);
        // Tested first, because the sentences for integer and lossy output name a written format,
        // and analysing writes none.
        if (analysed) {
            warnings.push_back(Text("%lld non-finite samples (NaN, infinity) in the effect's output", count));
        } else if (r.integerOutput) {
            warnings.push_back(Text("%lld non-finite samples (NaN, infinity) in the effect's output: the %s format "
                                    "holds neither: infinities were written as full scale of their sign, NaN as negative full scale",
                                    count, r.sampleFormat.c_str()));
        } else if (LossyEncoding(r.sampleFormat)) {
            warnings.push_back(Text("%lld non-finite samples (NaN, infinity) in the effect's output: the %s encoder "
                                    "takes neither: infinities were encoded as full scale of their sign, NaN as negative full scale",
                                    count, r.sampleFormat.c_str()));
        } else {
            warnings.push_back(Text("%lld non-finite samples (NaN, infinity) written into the output as they are", count));
        }
    }
    return warnings;
}

}  // namespace host
