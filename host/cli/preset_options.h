// The options every preset-reading subcommand shares: where the preset is
// (INI, XML, registry), the overrides, and the plug-in library.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "presets/preset_choice.h"

namespace host {

// The preset a command reads, as the options name it.
struct PresetOptions {
    std::string ini, section, xml, element, registry;
    Overrides overrides;           // -T sets left and right alike
    std::optional<uint32_t> target;  // as -T gave it
    std::string plugin;

    PresetChoice Choice() const;
};

void AddPluginOption(CLI::App* app, std::string& plugin);
// --ini/--section, --xml/--element (where the build has XML presets),
// --registry, the overrides when asked, and --plugin.
void AddPresetOptions(CLI::App* app, PresetOptions& o, bool withOverrides);

}  // namespace host
