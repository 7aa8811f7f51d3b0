// The subcommands each build offers, and how the command line runs them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace host {

// A subcommand of this build: its CLI11 app (to see whether it was given) and
// what runs it, returning the exit status.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};
using Commands = std::vector<Command>;

// The whole command line of this build, into an empty `app`: its description, version flag and every subcommand with
// its options. The host parses with it; the manual and the shell completions are generated from it.
Commands DefineCommandLine(CLI::App& app);

// Each adds its subcommands to `app`.
Commands AddInfoCommand(CLI::App& app);
Commands AddPresetCommands(CLI::App& app);
Commands AddSoundCommands(CLI::App& app);  // process, analyze (WAV only on Windows)
Commands AddDemoCommand(CLI::App& app);    // generate-demo: where libsndfile is
Commands AddPanelCommand(CLI::App& app);   // Windows

// What this build offers (commands_posix.cpp or commands_windows.cpp, chosen
// by the build): its commands, a footer for --help, whether XML presets exist.
Commands AddPlatformCommands(CLI::App& app);
const char* PlatformFooter();
bool PlatformHasXmlPresets();

}  // namespace host
