// The demonstration signal: a stereo tone whose level rises in steps.
#pragma once

#include <string>

namespace host {

// Writes it as a 16-bit WAV file, whole or not at all; throws HostError.
void WriteDemoSignal(const std::string& file, double seconds);

}  // namespace host
