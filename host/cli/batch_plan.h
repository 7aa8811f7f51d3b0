// A batch planned before any file is processed: which input goes to which
// output (and picture), in which container, with every name checked, so that
// a refusal comes before anything is written. The inputs are held compactly
// and each job's names are made when it runs, so that a list of a million
// names costs the names and little more.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/input_list.h"
#include "cli/input_tree.h"
#include "sound/streams/containers.h"

namespace host {

// `process` or `analyze` as the command line gives it.
struct SoundCommand {
    std::vector<std::string> files;
    std::string outputDir, format = "same", type, json, plot;
    // --gain: running (the effect as it is) or fixed (one gain per channel)
    std::string gain = "running";
    bool sameGain = false;  // --same-gain: one gain for every channel (with --gain fixed)
    bool album = false;     // --album: the inputs of each directory are one album
    std::string filesFrom;      // --files-from: a list of inputs ("-": standard input)
    bool nulSeparated = false;  // -0: the list's names end in NUL, not newline
    std::string jsonLines;      // --json-lines: a line appended per file as it finishes
    bool skipExisting = false;  // --skip-existing
    bool analyze = false;       // read and report only, write no sound
    unsigned jobs = 0;
    bool quiet = false, bypass = false;
    bool noMetadata = false;  // --no-metadata
    bool loudness = false;    // --loudness (analyze measures it always)
    bool inPlace = false;     // --in-place: each input replaced by its output
    bool keepMtime = false;   // --keep-mtime: an output takes its input's modification time
    std::string relativeTo;   // --relative-to: outputs keep their paths below this directory
    double quality = -1;      // --quality (0-10), -1 when not given
    double bitrate = -1;      // --bitrate (kbit/s), -1 when not given
    int rate = 0;             // --rate (Hz), 0 when not given
    std::string channelTargets;  // --channel-targets: each channel's target, by position or name
};

struct BatchJob {
    std::string input;
    std::string output;    // "-" for standard output; empty when analysing
    std::string plot;      // empty without --plot
    bool skipped = false;  // --skip-existing: the output is there already
    bool inTree = false;   // the output keeps a path below --output-dir, whose directories may not be there yet
};

// Makes the directories that `job`'s output lies in below --output-dir, as
// mkdir -p does (0777 less the umask). Throws HostError naming the directory
// with the system's reason.
void MakeOutputDirectories(const BatchJob& job);

struct BatchPlan {
    InputNames inputs;
    std::string output;              // the one output of `process INPUT OUTPUT`
    std::string outputDir;           // -o DIR: each input's output there
    std::vector<std::string> plots;  // one per input with --plot
    std::vector<bool> skipped;       // per input, with --skip-existing
    std::optional<Container> type;   // -t
    bool analyze = false;
    bool inPlace = false;            // each output is its input
    // Per input, its path below the walked directory or --relative-to, which
    // its output keeps below outputDir; empty when every output takes its
    // input's file name alone.
    InputNames below;
    LeftAloneFiles leftAlone;  // what walking the directories passed by

    size_t Size() const { return inputs.Size(); }
    size_t SkippedCount() const;
    BatchJob Job(size_t i) const;
};

// Throws UsageError for a command line that cannot work (a missing output, an
// unknown container, standard output without a pipeable container or onto a
// terminal, --json - beside sound on standard output, a list of inputs on
// standard input beside standard input as an input, --in-place beside an
// output, an input outside --relative-to) and HostError for a list or a
// directory of inputs that cannot be read and outputs that cannot be written
// (two inputs to one output, an output that is an input or the list, a
// report, log or picture into a directory that is not there). Directories
// among the inputs are walked (input_tree.h).
BatchPlan PlanBatch(const SoundCommand& command);

}  // namespace host
