// The plain summary of one file, as the host prints it after processing or
// analysing it.
#pragma once

#include <string>

#include "sound/file_report.h"

namespace host {

// Lines ending in a newline: names, duration and speed, per channel the
// peaks and final gain, clipped and non-finite samples where there are any.
std::string FormatReport(const FileReport& report);

}  // namespace host
