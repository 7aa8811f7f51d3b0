// A picture of what the effect did to one file, block by block: input and
// output peaks (dBFS) above, the gain (dB) below, per channel, over time in
// seconds, with a legend. Drawn with cairo, written as PNG through the
// crash-safe replacement.
#pragma once

#include <string>
#include <vector>

#include "sound/measure/file_report.h"

namespace host {

// The targets the run aimed at, percent of full scale per channel (the right
// one already the left's when the channels are locked).
struct PlotTargets {
    unsigned percent[2] = {80, 80};
};

inline constexpr int kPlotWidth = 960, kPlotHeight = 600;

// The range of the level panel, in dBFS.
struct LevelScale {
    double floor = -60, top = 6;
};

// The floor follows the sound: a little below the quietest block that holds
// any (so a quiet file is not a flat line at the bottom), never below -120 dB,
// and low enough to show the targets; silent blocks are drawn at the floor.
// The top leaves room above full scale for what a target above it reaches.
LevelScale PlotLevelScale(const FileReport& report, const PlotTargets& targets);

// Throws HostError when the picture cannot be written.
void WriteGainPlot(const FileReport& report, const PlotTargets& targets, const std::string& pngFile);

// The picture as PNG bytes (`pngFile` names it in messages).
std::string DrawGainPlot(const FileReport& report, const PlotTargets& targets, const std::string& pngFile);

// The pictures' names for the inputs of a batch, one each and all different:
// "plot.png" and "in/a.wav" give "plot-a.png"; inputs whose names differ only
// in their directory or extension take those in too ("plot-in-a.png",
// "plot-in-a-flac.png"), and what still matches is numbered ("plot-a-wav-2.png").
std::vector<std::string> PlotNamesFor(const std::string& pngFile, const std::vector<std::string>& inputs);

}  // namespace host
