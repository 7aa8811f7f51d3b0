// The failures every room of the host may raise. Each is one sentence that
// names what failed ("in.wav: the file is cut short ..."); the command-line
// room prints it after "targeton: " and maps it to the exit status.
#pragma once

#include <stdexcept>

namespace host {

// A failure while running: a file that cannot be read or written, a preset
// that is not there, a plug-in that refuses (exit status 1).
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that names something impossible (exit status 2, not 1).
struct UsageError : HostError {
    using HostError::HostError;
};

}  // namespace host
