// Where a preset comes from or goes to, as the command line names it, and the
// instances made from it. Everything goes through the plug-in's entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plugin_library.h"

namespace host {

struct PresetChoice {
    enum class Kind { Defaults, Ini, Xml, Registry };
    Kind kind = Kind::Defaults;
    std::string file;     // INI or XML file
    std::string section;  // INI section
    std::string element;  // XML: child path below the root, "a/b/c"
    std::string key;      // registry key below HKEY_CURRENT_USER
};

struct Overrides {
    std::optional<uint32_t> left, right;
    bool lock = false;
    bool Any() const { return left || right || lock; }
};

struct EffectValues {
    uint32_t TargL = 80, TargR = 80, LochCh = 0;
};

// An instance loaded from the preset, with the overrides applied. Throws
// HostError naming the file when a preset file is missing or unreadable.
Instance CreateInstance(const PluginLibrary& library, const PresetChoice& preset, const Overrides& overrides);

// The instance's three parameters, read through SavePresetXml.
EffectValues ReadValues(const PluginLibrary& library, EffectInstance* instance);

// Stores the instance's parameters in the storage; throws HostError when it
// cannot be written.
void SaveInstance(const PluginLibrary& library, EffectInstance* instance, const PresetChoice& target);

}  // namespace host
