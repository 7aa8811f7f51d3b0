// The plain summary of one file, as the host prints it after processing or
// analysing it.
#pragma once

#include <string>

#include "reports/json_report.h"
#include "sound/measure/file_report.h"

namespace host {

// Lines ending in a newline: names, duration and speed, the targets, per
// channel the peaks (the output's as its file holds it) and the initial,
// largest and final gains, clipped and non-finite samples where there are
// any, what became of the metadata, and the warnings unless `withWarnings`
// is false (where they go to the same place on their own).
std::string FormatReport(const FileReport& report, bool withWarnings = true);

// The summary of an album, once its last track is done: "album Live (3 of
// 3 tracks, fixed gain): ..." and per channel its peak and gain.
std::string FormatAlbum(const AlbumOutcome& album);

}  // namespace host
