// The host's command line as one call, for main().
#pragma once

namespace host {

// Parses the command line, runs the command given and gives the exit status;
// every failure is a message on stderr (messages.h), never an exception.
int RunCommandLine(int argc, char** argv);

#if defined(_WIN32)
// The same from wmain: the library search restricted first, then every
// argument converted once to UTF-8, the host's text for names from here on.
int RunCommandLine(int argc, wchar_t** argv);
#endif

}  // namespace host
