// One sound file through the plug-in, in three phases: open and check the
// input and the output's format; the flow of frames (reader -> effect ->
// writer, on three threads where the pipeline is on); finish (close, flush,
// commit the output whole or not at all, the report).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plugin/instance.h"
#include "sound/containers.h"
#include "sound/file_report.h"

namespace host {

struct ProcessOptions {
    OutputFormat format = OutputFormat::Same;
    std::optional<Container> type;  // -t; else the output's extension, else the input's container
    bool bypass = false;            // read and write only, without the effect: the floor for benchmarks
    bool write = true;              // false: analyse only; beyond full scale counts as clipped
    bool collectBlocks = false;     // keep every block's levels in the report (for a picture)
    // Decode and encode on threads of their own (the outputs are the same
    // bytes); for one file at a time, where cores are idle.
    bool pipeline = true;
    // Called now and then with the frames done, the total (0 when unknown)
    // and the sample rate.
    std::function<void(int64_t done, int64_t total, int sampleRate)> progress;
};

// Processes `input` into `output` ("-": standard output) with `instance`
// (whose stream it opens and closes). Throws HostError naming the file;
// `output` is then untouched.
FileReport ProcessFile(Instance& instance, const std::string& input, const std::string& output,
                       const ProcessOptions& options);

}  // namespace host
