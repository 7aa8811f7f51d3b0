// One WAV file through the plug-in without libsndfile (the Windows host):
// the host's own reader and writer (wave/wave_files.h) through the same flow
// as file_processing.h's, with the same refusals, and the same bytes in the
// output as the Linux host writes.
#pragma once

#include <string>

#include "plugin/instance.h"
#include "sound/measure/file_report.h"
#include "sound/flow/process_options.h"

namespace host {

// Processes `input` into `output` with `instance` (whose stream it opens and
// closes); analyses only where `options.write` is false. Throws HostError
// naming the file; `output` is then untouched.
FileReport ProcessFile(Instance& instance, const std::string& input, const std::string& output,
                       const ProcessOptions& options);

// The same through the plug-in's streams of one layout that the caller
// holds over several files (an album's tracks): the input's channels must
// be the streams'.
FileReport ProcessFile(ChannelStreams& streams, const std::string& input, const std::string& output,
                       const ProcessOptions& options);

// `input`'s speakers, from its header. Throws HostError naming the file.
ChannelLayout TrackLayoutOf(const std::string& input);

// `input`'s layout and each channel's peak over all of it, read as
// ProcessFile reads it for the plug-in (an album's first pass). Throws
// HostError naming the file. `alone`: no other file is read meanwhile, so
// the reading may take more cores.
TrackPeaks MeasureInput(const std::string& input, bool alone);

// The length of a WAV file in seconds, as its header gives it; 0 when it
// cannot be read.
double SoundSeconds(const std::string& file);

}  // namespace host
