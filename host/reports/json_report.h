// The report of a run as one JSON document (nlohmann-json): per file its
// input, output, container, sample format, rate, channels, frames, seconds
// and per channel the peaks, final gain (factor and dB), clipped and
// non-finite sample counts, or the file's error; then totals.
#pragma once

#include <string>
#include <vector>

#include "sound/file_report.h"

namespace host {

struct FileOutcome {
    std::string input, output;
    bool failed = false;
    std::string error;  // when failed
    FileReport report;  // when not failed
};

// The document's text, ending in a newline.
std::string JsonReport(const std::vector<FileOutcome>& files, const char* command);

}  // namespace host
