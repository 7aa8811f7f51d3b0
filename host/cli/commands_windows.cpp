// The commands of the Windows build: info, presets, WAV files and the settings panel.
#include "cli/commands.h"

namespace host {

Commands AddPlatformCommands(CLI::App& app) {
    Commands commands = AddInfoCommand(app);
    for (Command& c : AddPresetCommands(app)) commands.push_back(std::move(c));
    for (Command& c : AddSoundCommands(app)) commands.push_back(std::move(c));
    for (Command& c : AddPanelCommand(app)) commands.push_back(std::move(c));
    return commands;
}

const char* PlatformFooter() {
    return "This Windows build processes and analyses WAV files (16- and 24-bit PCM, 32- and 64-bit float, mono and "
           "stereo) and offers info, preset and panel, with INI and registry presets; other containers, standard "
           "input and output, loudness, pictures and XML presets need the Linux build.";
}

bool PlatformHasXmlPresets() { return false; }

}  // namespace host
