// What every subcommand of the host shares on the command line: the preset
// options, the plug-in option, validators that speak in words, and the list
// of commands each build offers.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "preset_choice.h"

namespace host {

// The preset a command reads, as the options name it.
struct PresetOptions {
    std::string ini, section, xml, element, registry;
    Overrides overrides;
    std::string plugin;

    PresetChoice Choice() const {
        PresetChoice c;
        if (!ini.empty()) {
            c.kind = PresetChoice::Kind::Ini;
            c.file = std::filesystem::absolute(ini).string();
            c.section = section;
        } else if (!xml.empty()) {
            c.kind = PresetChoice::Kind::Xml;
            c.file = xml;
            c.element = element;
        } else if (!registry.empty()) {
            c.kind = PresetChoice::Kind::Registry;
            c.key = registry;
        }
        return c;
    }
};

// A target as the command line takes it: a whole percent ("90") or a level in
// dBFS ("-0.9dB"), turned into the nearest whole percent before the option reads it.
CLI::Validator TargetText();
// A count of at least 1.
CLI::Validator AtLeastOne();

void AddPluginOption(CLI::App* app, std::string& plugin);
// --ini/--section, --xml/--element (where the build has XML presets),
// --registry, the overrides when asked, and --plugin.
void AddPresetOptions(CLI::App* app, PresetOptions& o, bool withOverrides);

// The values as stored; those the settings panel could not have stored marked.
void PrintValues(const EffectValues& v);

// A subcommand of this build: its CLI11 app (to see whether it was given) and
// what runs it, returning the exit status.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};
using Commands = std::vector<Command>;

// Each adds its subcommands to `app`.
Commands AddInfoCommand(CLI::App& app);
Commands AddPresetCommands(CLI::App& app);
Commands AddSoundCommands(CLI::App& app);  // process, analyze, generate-demo: where libsndfile is
Commands AddPanelCommand(CLI::App& app);   // Windows

// What this build offers (commands_posix.cpp or commands_windows.cpp, chosen
// by the build): its commands, a footer for --help, whether XML presets exist.
Commands AddPlatformCommands(CLI::App& app);
const char* PlatformFooter();
bool PlatformHasXmlPresets();

}  // namespace host
