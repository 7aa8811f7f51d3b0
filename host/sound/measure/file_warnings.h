// What a person should know about a file the host processed or analysed,
// beyond its figures: samples clipped by an integer output format (and the
// target that would have kept them), a target of 0 (silence), a gain above
// +40 dB (a near-silent lead-in raised), non-finite samples. The summary,
// standard error and the JSON report show the same sentences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/measure/file_report.h"

namespace host {

// A gain above this (+40 dB) is warned of.
inline constexpr double kLargestQuietGain = 100.0;

// The sentences, without the file's name (the caller puts it first).
std::vector<std::string> WarningsOf(const FileReport& report);

// The largest target (percent, at most 200) at which a channel whose effect
// output peaked at `peak` under `target` percent stays within full scale:
// the output peak is proportional to the target.
uint32_t LargestTargetWithinFullScale(double peak, uint32_t target);

}  // namespace host
