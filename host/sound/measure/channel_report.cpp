/*
 * Copies each channel meter's results into the file's report and sums the counts over the
 * channels.
 */
#include "sound/measure/channel_report.h"

namespace host {

// The report's channel count, channel entries and sample rate have to be set beforehand. Totals
// are added to what the report holds, so a second call would count twice.
void ReportChannels(const ChannelMeter* meters, FileReport& report) {
    for (int c = 0; c < report.channels; ++c) {
        ChannelReport& ch = report.channel[c];
        const ChannelMeter& m = meters[c];
        ch.inputPeak = m.InputPeak();
        ch.effectPeak = m.OutputPeak();
        // A channel without sound keeps its first and largest gains absent.
        if (m.HadSound()) {
            ch.initialGain = m.InitialGain();
            ch.largestGain = m.LargestGain();
            // Frame 24000 at 48000 Hz gives 0.5 seconds.
            ch.largestGainAt =
                report.sampleRate > 0 ? static_cast<double>(m.LargestGainFrame()) / report.sampleRate : 0;
        }
        ch.finalGain = m.FinalGain();
        ch.clipped = m.Clipped();
        ch.nonFiniteInput = m.NonFiniteInput();
        ch.nonFiniteOutput = m.NonFiniteOutput();
        report.clipped += ch.clipped;
        report.nonFiniteInput += ch.nonFiniteInput;
        report.nonFiniteOutput += ch.nonFiniteOutput;
    }
}

}  // namespace host
