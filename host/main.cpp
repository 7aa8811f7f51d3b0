// targeton: the reference host. Loads the plug-in library at run time as a
// host does and processes sound files through it, with presets from every
// storage the plug-in knows. The command-line room (cli/) does the rest.
#include "cli/run_command_line.h"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) { return host::RunCommandLine(argc, argv); }
#else
int main(int argc, char** argv) { return host::RunCommandLine(argc, argv); }
#endif
