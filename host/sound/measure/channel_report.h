// A file report's per-channel figures (peaks, gains, clipped and non-finite
// counts) and their totals, from the meters that watched the file go by:
// one reading for both hosts' sound paths.
#pragma once

#include "sound/measure/file_report.h"
#include "sound/measure/level_meter.h"

namespace host {

void ReportChannels(const ChannelMeter* meters, FileReport& report);

}  // namespace host
