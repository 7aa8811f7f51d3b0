// The commands of the Linux build: sound files and XML presets.
#include "cli/commands.h"

namespace host {

Commands AddPlatformCommands(CLI::App& app) {
    Commands commands = AddInfoCommand(app);
    for (Command& c : AddPresetCommands(app)) commands.push_back(std::move(c));
    for (Command& c : AddSoundCommands(app)) commands.push_back(std::move(c));
    for (Command& c : AddDemoCommand(app)) commands.push_back(std::move(c));
    return commands;
}

const char* PlatformFooter() { return ""; }

bool PlatformHasXmlPresets() { return true; }

}  // namespace host
