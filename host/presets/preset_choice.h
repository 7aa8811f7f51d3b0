// Where a preset comes from or goes to, as the command line names it, and the
// instances made from it. Everything goes through the plug-in's entry points.
#pragma once

#include <cstdint>
#include <memory>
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

// Keeps the preset's file (the INI or XML file, the registry's own file) as
// it is for the object's life: its writers, the host's transactions and the
// library's profile and registry functions alike, wait until it ends. Every
// read of the preset made meanwhile (the host's checks, the plug-in's load,
// the stored values shown) sees one version of the file, never the values of
// two writers. A shared lock on the writers' lock file, natively for every
// storage, on Windows for an INI file (nothing for the registry there, whose
// writes are the system's value by value).
// Taken only on a file that exists; nothing is refused and nothing is
// created here. A file that no writer of ours has written yet has no lock
// file: Unchanged() then tells whether it is still the version it was when the
// lock was taken (read again when not).
class PresetReadLock {
public:
    explicit PresetReadLock(const PresetChoice& preset);
    ~PresetReadLock();
    bool Unchanged() const;
    PresetReadLock(const PresetReadLock&) = delete;
    PresetReadLock& operator=(const PresetReadLock&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held;
};

// What `read` returns, read under a PresetReadLock, again while the file
// changed under a lock that could not be had (a few times at most: the
// writer that changed it leaves its lock file for the next read).
template <typename Read>
auto ReadWhole(const PresetChoice& preset, Read read) {
    for (int attempt = 1;; ++attempt) {
        const PresetReadLock lock(preset);
        auto result = read();
        if (lock.Unchanged() || attempt == 5) return result;
    }
}

// The storage as messages name it: "presets.ini, section [Vocals]".
std::string Describe(const PresetChoice& preset);

// An instance loaded from the preset, with the overrides applied, the preset
// read under a PresetReadLock. Throws
// HostError naming what is missing (a file, a section, a key, an element), what
// is not a regular file, and stored values outside the panel's range that the
// overrides do not replace.
Instance CreateInstance(const PluginLibrary& library, const PresetChoice& preset, const Overrides& overrides);

// The instance as loaded from the preset, stored values unchecked (for
// showing them); missing storages are refused as for CreateInstance. Hold a
// PresetReadLock across it and the stored values read beside it.
Instance LoadRaw(const PluginLibrary& library, const PresetChoice& preset);

// Stores the instance's parameters in the storage; throws HostError unless
// they are in it afterwards (read back from the storage's own entries).
void SaveInstance(const Instance& instance, const PresetChoice& target);

}  // namespace host
