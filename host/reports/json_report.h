// The report of a run as one JSON document (nlohmann-json), as
// docs/report.schema.json describes it: per file the input and the output
// (name, container, sample format, rate, channels, frames, seconds), the
// targets and lock applied, what became of the metadata, per channel the
// peaks (input, the effect's, the output's as the file holds it), the
// initial, largest and final gains (factor and dB), clipped and non-finite
// sample counts, the warnings, or the file's error; then totals. The same
// entry, with the schema's version and the command, is a JSON Lines line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sound/measure/file_report.h"

namespace host {

// The report's "schemaVersion" (the reports before it had none: version 1;
// version 2 had no skipped files and no JSON Lines; version 3 no gain mode;
// version 4 no albums; version 5 no encoder setting and no resampling of the
// output; version 6 one or two channels only, without their layout and
// targets).
inline constexpr int kReportSchemaVersion = 7;

// What a run says of an album (--album): its name and directory, its tracks,
// the gain mode, and per channel the album's peak (the largest of its
// tracks' input peaks) and the gain the effect gave its sound at the end
// (with a fixed gain, every block's).
struct AlbumOutcome {
    std::string name, directory;
    std::vector<std::string> tracks;  // the inputs, in order
    bool fixedGain = false, sameGain = false;
    // Its channels' names (those of the track with the most); none where no
    // track was processed.
    std::vector<std::string> channelNames;
    std::vector<double> peaks;
    std::vector<std::optional<double>> gains;  // none for a channel no track gave
    int64_t processed = 0, failed = 0;
    // The report of the processed track at `position` on the album into its
    // figures: the gains are those of the last processed track (with a fixed
    // gain each track's report gives the same within rounding, whatever
    // order the tracks finish in).
    void Add(const FileReport& track, size_t position);
    size_t gainsFrom = 0;  // the position of the track that gave the gains, plus one
};

struct FileOutcome {
    std::string input, output;
    const AlbumOutcome* album = nullptr;  // with --album: the album it is on
    bool failed = false;
    bool skipped = false;  // --skip-existing: the output was there
    std::string error;     // when failed
    FileReport report;     // when neither failed nor skipped
};

// What the totals add up, file by file as each finishes.
struct ReportTotals {
    int64_t files = 0, failed = 0, skipped = 0, frames = 0, clipped = 0, nonFiniteOutput = 0, warnings = 0;
    double seconds = 0;
    void Add(const FileOutcome& file);
};

// One file's entry of the document, compact (no blanks, no newline).
std::string FileEntryJson(const FileOutcome& file);

// One file's JSON Lines line: its entry with "schemaVersion" and "command"
// first, on one line ending in a newline.
std::string JsonLine(const FileOutcome& file, const char* command);

// The document, handed to `put` piece by piece (ending in a newline), from
// the files' entries (FileEntryJson) in order, so that a large run's
// document is never held whole; the same text as one dump of it.
// With --album, `albums` gives them; else it is null, and so is the
// document's "albums".
void WriteJsonReport(const std::vector<std::string>& entries, const ReportTotals& totals, const char* command,
                     const std::function<void(std::string_view)>& put,
                     const std::vector<AlbumOutcome>* albums = nullptr);

// The whole document's text, ending in a newline.
std::string JsonReport(const std::vector<FileOutcome>& files, const char* command);

}  // namespace host
