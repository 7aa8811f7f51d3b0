// A batch planned before any file is processed: which input goes to which
// output (and picture), in which container, with every name checked, so that
// a refusal comes before anything is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sound/containers.h"

namespace host {

// `process` or `analyze` as the command line gives it.
struct SoundCommand {
    std::vector<std::string> files;
    std::string outputDir, format = "same", type, json, plot;
    bool analyze = false;  // read and report only, write no sound
    unsigned jobs = 0;
    bool quiet = false, bypass = false;
    bool noMetadata = false;  // --no-metadata
    bool loudness = false;    // --loudness (analyze measures it always)
};

struct BatchJob {
    std::string input;
    std::string output;  // "-" for standard output; empty when analysing
    std::string plot;    // empty without --plot
};

struct BatchPlan {
    std::vector<BatchJob> jobs;
    std::optional<Container> type;  // -t
};

// Throws UsageError for a command line that cannot work (a missing output, an
// unknown container, standard output without a pipeable container or onto a
// terminal, --json - beside sound on standard output) and HostError for
// outputs that cannot be written (two inputs to one output, an output that is
// an input, a report or picture into a directory that is not there).
BatchPlan PlanBatch(const SoundCommand& command);

}  // namespace host
