// One sound file through the plug-in with libsndfile: the input opened and
// checked, the output's format chosen and the output opened; then the flow
// (flow/flow.h) from the file's reader into its writer (reading ahead and
// writing behind on threads of their own where the pipeline is on), which
// finishes the output whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugin/instance.h"
#include "sound/flow/channel_layout.h"
#include "sound/flow/channel_streams.h"
#include "sound/flow/process_options.h"
#include "sound/measure/file_report.h"
#include "sound/sound_file_ends.h"

namespace host {

// Processes `input` into `output` ("-": standard output) with `instance`
// (whose stream it opens and closes). Throws HostError naming the file;
// `output` is then untouched.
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

// The flow and the finish for an input and an output opened already (files
// by ProcessFile, memory by the fuzzer): `out.sound` null analyses. Throws
// HostError as ProcessFile does; `out` is closed (and committed) on success.
FileReport ProcessOpened(Instance& instance, Input& in, Output& out, const ProcessOptions& options);

// The same through `streams` (the plug-in's streams of the input's layout,
// made by the caller from SpeakersOf(in), and opened by it where they are to
// carry over several files: RunFlow leaves them open then). Throws HostError
// where the streams are for another count of channels.
FileReport ProcessOpened(ChannelStreams& streams, Input& in, Output& out, const ProcessOptions& options);

// Which speaker each channel of an opened input feeds, in the flow's order
// (WAVE order: an Ogg input's Vorbis order is reordered on its way in).
ChannelLayout SpeakersOf(const Input& in);

}  // namespace host
