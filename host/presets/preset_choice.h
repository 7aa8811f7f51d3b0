// Where a preset comes from or goes to, as the command line names it, and the
// instances made from it. Everything goes through the plug-in's entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plugin/instance.h"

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

// The storage as messages name it: "presets.ini, section [Vocals]".
std::string Describe(const PresetChoice& preset);

// An instance loaded from the preset, with the overrides applied. Throws
// HostError naming what is missing (a file, a section, a key, an element), what
// is not a regular file, and stored values outside the panel's range that the
// overrides do not replace.
Instance CreateInstance(const PluginLibrary& library, const PresetChoice& preset, const Overrides& overrides);

// The instance as loaded from the preset, stored values unchecked (for
// showing them); missing storages are refused as for CreateInstance.
Instance LoadRaw(const PluginLibrary& library, const PresetChoice& preset);

// Stores the instance's parameters in the storage; throws HostError unless
// they are in it afterwards (read back from the storage's own entries).
void SaveInstance(const Instance& instance, const PresetChoice& target);

}  // namespace host
