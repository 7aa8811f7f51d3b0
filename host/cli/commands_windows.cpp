// The commands of the Windows build: info, presets and the settings panel.
#include "cli/commands.h"

namespace host {

Commands AddPlatformCommands(CLI::App& app) {
    Commands commands = AddInfoCommand(app);
    for (Command& c : AddPresetCommands(app)) commands.push_back(std::move(c));
    for (Command& c : AddPanelCommand(app)) commands.push_back(std::move(c));
    return commands;
}

const char* PlatformFooter() {
    return "This Windows build offers info, preset and panel, with INI and registry presets; processing sound files "
           "and XML presets need the Linux build.";
}

bool PlatformHasXmlPresets() { return false; }

}  // namespace host
