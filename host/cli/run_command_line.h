// The host's command line as one call, for main().
#pragma once

namespace host {

// Parses the command line, runs the command given and gives the exit status;
// every failure is a message on stderr (messages.h), never an exception.
int RunCommandLine(int argc, char** argv);

}  // namespace host
