/*
 * Turns a preset choice into a plug-in instance and stores an instance back into the chosen
 * storage. Loading runs the storage's own checks, lets the plug-in read the preset, then tests the
 * stored numbers and the resulting values, and builds a second instance when the command line
 * overrides something. Saving to an INI file or the registry passes callbacks to a transaction,
 * which runs them in order around a single replacement where the storage is a file; XML goes
 * through a tree update. PresetReadLock guards a read against writers, by a lock or, on POSIX
 * without one, by comparing file stamps.
 */
#include "presets/preset_choice.h"

#include <filesystem>

#include "presets/ini_transaction.h"
#include "presets/storage_checks.h"
#include "presets/stored_values.h"
#include "presets/xml_preset.h"
#include "targeton/preset_tree.h"
#if defined(_WIN32)
#include "base/windows_files.h"
#else
#include "platform/posix/file_replace.h"
#endif

namespace host {
namespace {

// The checks come before the plug-in is called, since its load cannot tell stored values from
// defaults. Range checks and overrides are left to CreateInstance.
Instance Load(const PluginLibrary& library, const PresetChoice& preset) {
    switch (preset.kind) {
        case PresetChoice::Kind::Defaults:
            return Instance::Defaults(library);
        case PresetChoice::Kind::Ini:
            CheckPresetFile(preset.file, true);
            CheckIniSection(preset.file, preset.section);
            return Instance::FromIni(library, ProfileReadName(preset.file), preset.section);
        case PresetChoice::Kind::Registry:
            CheckRegistryKey(preset.key);
            return Instance::FromRegistry(library, preset.key);
        case PresetChoice::Kind::Xml: {
            std::unique_ptr<PresetElement> tree = ReadXmlPreset(preset.file, preset.element);
            return Instance::FromTree(library, *tree, preset.file);
        }
    }
    // Reached only when kind holds a value outside the enumeration, as every case above returns.
    throw HostError("unknown preset storage");
}

// Refuses stored values that the settings panel could never have stored, unless
// the command line replaces them.
void CheckStoredValues(const EffectValues& v, const PresetChoice& preset, const Overrides& overrides) {
    // Throws at the first bad value, so one message names one parameter even when several are out
    // of range.
    auto refuse = [&](const char* name, uint32_t value, uint32_t most) {
        throw HostError(Describe(preset) + ": " + name + "=" + std::to_string(value) + " is outside " +
                        std::to_string(TARGETON_TARGET_MIN) + ".." + std::to_string(most));
    };
    if (!overrides.left && v.TargL > TARGETON_TARGET_MAX) refuse("TargL", v.TargL, TARGETON_TARGET_MAX);
    // A lock override exempts TargR too, because CreateInstance then overwrites it with TargL. A
    // lock that is merely stored (LochCh=1) exempts nothing: a TargR above the maximum is still
    // refused.
    if (!overrides.right && !overrides.lock && v.TargR > TARGETON_TARGET_MAX)
        refuse("TargR", v.TargR, TARGETON_TARGET_MAX);
    if (!overrides.lock && v.LochCh > 1) refuse("LochCh", v.LochCh, 1);
}

}  // namespace

std::string Describe(const PresetChoice& preset) {
    switch (preset.kind) {
        case PresetChoice::Kind::Defaults:
            return "the defaults";
        case PresetChoice::Kind::Ini:
            return preset.file + ", section [" + preset.section + "]";
        case PresetChoice::Kind::Xml:
            return preset.file + ", element " + (preset.element.empty() ? "(the root)" : preset.element);
        case PresetChoice::Kind::Registry:
            return "HKEY_CURRENT_USER\\" + preset.key;
    }
    return "";
}

#if defined(_WIN32)
// A shared lock on the writers' "<file>.lock", when one is there: a reader
// creates nothing beside the user's file.
struct PresetReadLock::Held {
    explicit Held(const std::string& file) {
        windows::ReplacementTarget target;
        std::string ignored;
        if (!windows::ResolveReplacementTarget(file, target, ignored)) return;
        // OPEN_EXISTING leaves the handle invalid when no writer has made the lock file; the read
        // then goes on without a lock.
        handle = CreateFileW((target.path + L".lock").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED whole{};
        // Without the exclusive flag this is a shared lock, so readers do not block each other;
        // without the fail-immediately flag it waits for a writer to finish. It covers one byte at
        // offset 0, taken from the zeroed OVERLAPPED.
        if (handle != INVALID_HANDLE_VALUE && !LockFileEx(handle, 0, 0, 1, 0, &whole)) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
    ~Held() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);  // closing releases the lock
    }
    bool Unchanged() const { return true; }
    HANDLE handle = INVALID_HANDLE_VALUE;
};

PresetReadLock::PresetReadLock(const PresetChoice& preset) {
    // For a preset that fails this test held stays empty, and Unchanged() answers true.
    if (preset.kind == PresetChoice::Kind::Ini &&
        windows::StatusOf(preset.file).type == std::filesystem::file_type::regular)
        held = std::make_unique<Held>(preset.file);
}
#else
struct PresetReadLock::Held {
    // Members are initialised in the order of their declaration, not of this list, so stamp must
    // stay declared above lock.
    explicit Held(const std::string& name)
        : file(name), stamp(targeton::posix::StampOf(name)), lock(name, targeton::posix::LockMode::Shared) {}
    // The stamps are compared only when the shared lock could not be had.
    bool Unchanged() const { return lock.Held() || targeton::posix::StampOf(file) == stamp; }
    std::string file;
    targeton::posix::FileStamp stamp;  // taken before the lock: a change meanwhile is seen as one
    targeton::posix::FileLock lock;
};

PresetReadLock::PresetReadLock(const PresetChoice& preset) {
    switch (preset.kind) {
        case PresetChoice::Kind::Defaults:
            return;
        case PresetChoice::Kind::Ini:
        case PresetChoice::Kind::Xml:
            held = std::make_unique<Held>(preset.file);
            return;
        case PresetChoice::Kind::Registry:
            held = std::make_unique<Held>(RegistryFile());
            return;
    }
}
#endif

// Defined here, where Held is a complete type, as the unique_ptr needs that to delete it.
PresetReadLock::~PresetReadLock() = default;

bool PresetReadLock::Unchanged() const { return !held || held->Unchanged(); }

// Skips the number and range checks, so a caller can get an instance whose values CreateInstance
// would refuse.
Instance LoadRaw(const PluginLibrary& library, const PresetChoice& preset) { return Load(library, preset); }

Instance CreateInstance(const PluginLibrary& library, const PresetChoice& preset, const Overrides& overrides) {
    // The plug-in's load and the check of the stored numbers share one callback, so both belong to
    // the same guarded read.
    Instance loaded = ReadWhole(preset, [&] {
        Instance instance = Load(library, preset);
        CheckStoredNumbers(ReadStoredValues(preset), preset, overrides);
        return instance;
    });
    EffectValues v = loaded.Values();
    // Checked before the overrides are applied, with the overrides passed along so that a value
    // about to be replaced is not refused.
    CheckStoredValues(v, preset, overrides);
    if (!overrides.Any()) return loaded;
    // Overrides go through the interface too: the loaded values into a preset
    // tree, changed there, and a new instance made from it.
    if (overrides.left) v.TargL = *overrides.left;
    if (overrides.right) v.TargR = *overrides.right;
    // The lock comes last and wins over a right override: left 70, right 90 and lock give TargL
    // 70, TargR 70, LochCh 1.
    if (overrides.lock) {
        v.LochCh = 1;
        v.TargR = v.TargL;  // as the settings panel keeps a locked pair
    }
    PresetElement tree;
    tree.SetChildValueUInt("TargL", v.TargL);
    tree.SetChildValueUInt("TargR", v.TargR);
    tree.SetChildValueUInt("LochCh", v.LochCh);
    return Instance::FromTree(library, tree, "overrides");
}

void SaveInstance(const Instance& instance, const PresetChoice& target) {
    switch (target.kind) {
        case PresetChoice::Kind::Defaults:
            throw HostError("no storage to save to");
        case PresetChoice::Kind::Ini: {
            // The profile functions report no failed write, and a load cannot
            // tell stored values from defaults: the copy's own entries decide.
            const EffectValues want = instance.Values();
            // The transaction calls these in order: checks on the target under its lock, then save
            // and verify on the path of a scratch copy. Save and verify must use that path, not
            // target.file.
            WriteIniTransaction(
                target.file,
                [&] {
                    CheckPresetFile(target.file, false);
                    CheckWritablePresetFile(target.file);
                },
                [&](const std::string& path) { instance.SaveIni(path, target.section); },
                [&](const std::string& path) {
                    // The expected entries are decimal text, so a TargL of 80 is compared as "80".
                    return IniHoldsEntries(path, target.section,
                                           {{"TargL", std::to_string(want.TargL)},
                                            {"TargR", std::to_string(want.TargR)},
                                            {"LochCh", std::to_string(want.LochCh)}});
                },
                target.file + ": cannot write the preset into section [" + target.section + "]");
            return;
        }
        case PresetChoice::Kind::Registry: {
            CheckRegistryFile();
            // An empty name means there is no registry file to test.
            if (!RegistryFile().empty()) CheckWritablePresetFile(RegistryFile());
            const EffectValues want = instance.Values();
            WriteRegistryTransaction(
                RegistryFile(),
                [&] {
                    // Where the registry is a file, throwing here leaves the transaction before
                    // the replacement, so the file keeps its old contents.
                    if (!instance.SaveRegistry(target.key))
                        throw HostError("HKEY_CURRENT_USER\\" + target.key + ": cannot open the key for writing");
                },
                [&] {
                    // Takes no path: where the registry is a file, the transaction points
                    // TARGETON_REGISTRY_DIR at the copy while this runs.
                    return RegistryHoldsValues(target.key,
                                               {{"TargL", want.TargL}, {"TargR", want.TargR}, {"LochCh", want.LochCh}});
                },
                "HKEY_CURRENT_USER\\" + target.key + ": cannot write the preset");
            return;
        }
        case PresetChoice::Kind::Xml:
            CheckWritablePresetFile(target.file);
            // SaveTree fills the element that UpdateXmlPreset hands to the callback; unlike the
            // other storages, no verify step is passed.
            UpdateXmlPreset(target.file, target.element, [&](PresetElement& element) { instance.SaveTree(element); });
            return;
    }
}

}  // namespace host
