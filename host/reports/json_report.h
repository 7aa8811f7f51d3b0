// The report of a run as one JSON document (nlohmann-json), as
// docs/report.schema.json describes it: per file the input and the output
// (name, container, sample format, rate, channels, frames, seconds), the
// targets and lock applied, what became of the metadata, per channel the
// peaks (input, the effect's, the output's as the file holds it), the
// initial, largest and final gains (factor and dB), clipped and non-finite
// sample counts, the warnings, or the file's error; then totals.
#pragma once

#include <string>
#include <vector>

#include "sound/file_report.h"

namespace host {

// The report's "schemaVersion" (the reports before it had none: version 1).
inline constexpr int kReportSchemaVersion = 2;

struct FileOutcome {
    std::string input, output;
    bool failed = false;
    std::string error;  // when failed
    FileReport report;  // when not failed
};

// The document's text, ending in a newline.
std::string JsonReport(const std::vector<FileOutcome>& files, const char* command);

}  // namespace host
