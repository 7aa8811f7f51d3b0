// A picture of what the effect did to one file, block by block: input and
// output peaks (dBFS) above, the gain (dB) below, per channel, over time in
// seconds, with a legend. Drawn with cairo, written as PNG through the
// crash-safe replacement.
#pragma once

#include <string>

#include "sound/file_report.h"

namespace host {

// Throws HostError when the picture cannot be written.
void WriteGainPlot(const FileReport& report, const std::string& pngFile);

// The picture as PNG bytes (`pngFile` names it in messages).
std::string DrawGainPlot(const FileReport& report, const std::string& pngFile);

// The picture's name for one input of a batch: "plot.png" and "in/a.wav" give
// "plot-a.png".
std::string PlotNameFor(const std::string& pngFile, const std::string& input);

}  // namespace host
