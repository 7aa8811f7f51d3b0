// The effect's parameters as a preset's storage holds them, before the
// plug-in reads them. The plug-in keeps its storages' reading rules (an INI
// entry is read as atoi reads it, a registry value as any 4 bytes), which
// stored files rely on; the host reads the same entries itself so that it can
// refuse, or show as such, what is not a whole number: "ninety" is read as 0,
// the string "O80" as 3160143.
#pragma once

#include <string>
#include <vector>

#include "presets/preset_choice.h"

namespace host {

struct StoredValue {
    std::string name;      // TargL, TargR, LochCh
    bool present = false;  // a missing entry gives the default, as it should
    std::string text;      // as stored: the entry's text, or the registry value in export form
    std::string problem;   // empty for a whole number; else why it is not one
};

// The three parameters of the preset as stored (none for the defaults). The
// storage has been checked (CheckPresetFile and the like) before.
std::vector<StoredValue> ReadStoredValues(const PresetChoice& preset);

// Refuses a stored value that is not a whole number, unless the command line
// replaces it (HostError naming the storage, the entry and why).
void CheckStoredNumbers(const std::vector<StoredValue>& values, const PresetChoice& preset, const Overrides& overrides);

}  // namespace host
