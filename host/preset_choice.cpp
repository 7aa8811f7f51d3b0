/*
 * Turns a preset named on the command line into a plug-in instance and stores an instance back
 * into a preset. CreateInstance loads through Load, checks the stored values and, if there are
 * overrides, builds a second instance from a changed preset tree. SaveInstance writes to the
 * chosen storage and, for INI and registry, reads the entries back to prove that the write took
 * place. ReadValues serves both directions, since parameters are only seen through a saved tree.
 */
#include "preset_choice.h"

#include <filesystem>

#include "storage_checks.h"
#include "targeton/preset_tree.h"
#include "xml_preset.h"

namespace host {
namespace {

// Writes the same three child names that ReadValues reads; the two must change together, or
// overrides would not reach the new instance.
void SetValues(PresetElement& preset, const EffectValues& v) {
    preset.SetChildValueUInt("TargL", v.TargL);
    preset.SetChildValueUInt("TargR", v.TargR);
    preset.SetChildValueUInt("LochCh", v.LochCh);
}

// Runs a creating entry point and takes ownership of what it made.
template <typename Create>
Instance Created(const PluginLibrary& library, const std::string& what, Create create) {
    EffectInstance* created = nullptr;
    // Needs both a status of 1 and a non-null pointer before ownership passes to Instance, which
    // keeps a pointer to the library; the library must therefore outlive it.
    if (create(&created) != 1 || created == nullptr) throw HostError(what + ": the plug-in cannot create an instance");
    return Instance(library, created);
}

// Storage checks come before the plug-in call, so that a missing file, section or key is reported
// by the host and not left to the plug-in to deal with.
Instance Load(const PluginLibrary& library, const PresetChoice& preset) {
    switch (preset.kind) {
        case PresetChoice::Kind::Defaults:
            return Created(library, "defaults",
                           [&](EffectInstance** c) { return library.Initialize(nullptr, nullptr, nullptr, c); });
        case PresetChoice::Kind::Ini:
            CheckPresetFile(preset.file, true);
            CheckIniSection(preset.file, preset.section);
            return Created(library, preset.file, [&](EffectInstance** c) {
                return library.Initialize(preset.file.c_str(), preset.section.c_str(), nullptr, c);
            });
        case PresetChoice::Kind::Registry:
            CheckRegistryKey(preset.key);
            return Created(library, preset.key, [&](EffectInstance** c) {
                return library.Initialize(nullptr, preset.key.c_str(), HKEY_CURRENT_USER, c);
            });
        case PresetChoice::Kind::Xml: {
            // The tree is owned here and lives until InitializeXml has returned; the lambda only
            // borrows it.
            std::unique_ptr<PresetElement> tree = ReadXmlPreset(preset.file, preset.element);
            return Created(library, preset.file,
                           [&](EffectInstance** c) { return library.InitializeXml(tree.get(), c); });
        }
    }
    // Reached only when kind holds a value outside the enumeration, as every listed case returns
    // or throws.
    throw HostError("unknown preset storage");
}

// Refuses stored values that the settings panel could never have stored, unless
// the command line replaces them.
void CheckStoredValues(const EffectValues& v, const PresetChoice& preset, const Overrides& overrides) {
    // Always throws, so only the first value out of range is reported, in the order TargL, TargR,
    // LochCh.
    auto refuse = [&](const char* name, uint32_t value, const char* range) {
        throw HostError(Describe(preset) + ": " + name + "=" + std::to_string(value) + " is outside " + range);
    };
    if (!overrides.left && v.TargL > kMostTarget) refuse("TargL", v.TargL, "0..200");
    // A lock replaces TargR with TargL, so a stored TargR of 250 passes with either a right or a
    // lock override. A stored TargL of 250 is excused by a left override alone, because a lock
    // would copy it to the other side.
    if (!overrides.right && !overrides.lock && v.TargR > kMostTarget) refuse("TargR", v.TargR, "0..200");
    if (!overrides.lock && v.LochCh > 1) refuse("LochCh", v.LochCh, "0..1");
}

}  // namespace

std::string Describe(const PresetChoice& preset) {
    switch (preset.kind) {
        case PresetChoice::Kind::Defaults:
            return "the defaults";
        case PresetChoice::Kind::Ini:
            return preset.file + ", section [" + preset.section + "]";
        case PresetChoice::Kind::Xml:
            // An empty element path stands for the root, and the message says so instead of ending
            // in nothing.
            return preset.file + ", element " + (preset.element.empty() ? "(the root)" : preset.element);
        case PresetChoice::Kind::Registry:
            return "HKEY_CURRENT_USER\\" + preset.key;
    }
    return "";
}

EffectValues ReadValues(const PluginLibrary& library, EffectInstance* instance) {
    PresetElement preset;
    library.SavePresetXml(&preset, instance);
    EffectValues v;
    preset.GetChildValueUInt("TargL", &v.TargL);
    preset.GetChildValueUInt("TargR", &v.TargR);
    preset.GetChildValueUInt("LochCh", &v.LochCh);
    return v;
}

Instance LoadRaw(const PluginLibrary& library, const PresetChoice& preset) { return Load(library, preset); }

Instance CreateInstance(const PluginLibrary& library, const PresetChoice& preset, const Overrides& overrides) {
    Instance loaded = Load(library, preset);
    // Checks the values as loaded, before overrides are applied, so that a bad stored value no
    // override replaces stops the load.
    CheckStoredValues(ReadValues(library, loaded.Get()), preset, overrides);
    // Without overrides the loaded instance itself is moved out; otherwise it serves only as a
    // source of values and is freed on return.
    if (!overrides.Any()) return loaded;
    // Overrides go through the interface too: the loaded values into a preset
    // tree, changed there, and a new instance made from it.
    EffectValues v = ReadValues(library, loaded.Get());
    if (overrides.left) v.TargL = *overrides.left;
    if (overrides.right) v.TargR = *overrides.right;
    // Runs after the left and right overrides because it copies the final TargL. With left 120,
    // right 90 and lock, the result is TargL 120, TargR 120, LochCh 1: the right override is
    // dropped.
    if (overrides.lock) {
        v.LochCh = 1;
        v.TargR = v.TargL;  // as the settings panel keeps a locked pair
    }
    // Local to this function, yet enough: the tree is needed only during the InitializeXml call
    // below.
    PresetElement tree;
    SetValues(tree, v);
    return Created(library, "overrides", [&](EffectInstance** c) { return library.InitializeXml(&tree, c); });
}

// Writes the instance's current parameters and returns normally only if the storage's own checks
// pass; Defaults names no storage and is refused.
void SaveInstance(const PluginLibrary& library, EffectInstance* instance, const PresetChoice& target) {
    switch (target.kind) {
        case PresetChoice::Kind::Defaults:
            throw HostError("no storage to save to");
        case PresetChoice::Kind::Ini: {
            CheckPresetFile(target.file, false);
            library.SavePreset(target.file.c_str(), target.section.c_str(), nullptr, instance);
            // The profile functions report no failed write, and a load cannot
            // tell stored values from defaults: the file's own entries decide.
            const EffectValues want = ReadValues(library, instance);
            // The expected numbers are compared as decimal text, such as "80", because an INI file
            // holds strings; the registry case below compares them as integers.
            if (!IniHoldsEntries(target.file, target.section,
                                 {{"TargL", std::to_string(want.TargL)},
                                  {"TargR", std::to_string(want.TargR)},
                                  {"LochCh", std::to_string(want.LochCh)}}))
                throw HostError(target.file + ": cannot write the preset into section [" + target.section + "]");
            return;
        }
        case PresetChoice::Kind::Registry: {
            CheckRegistryFile();
            // A status of 1 shows only that the key could be opened for writing, so the values are
            // still read back afterwards.
            if (library.SavePreset(nullptr, target.key.c_str(), HKEY_CURRENT_USER, instance) != 1)
                throw HostError("HKEY_CURRENT_USER\\" + target.key + ": cannot open the key for writing");
            const EffectValues want = ReadValues(library, instance);
            if (!RegistryHoldsValues(target.key,
                                     {{"TargL", want.TargL}, {"TargR", want.TargR}, {"LochCh", want.LochCh}}))
                throw HostError("HKEY_CURRENT_USER\\" + target.key + ": cannot write the preset");
            return;
        }
        case PresetChoice::Kind::Xml:
            // UpdateXmlPreset supplies the element and the lambda lets the plug-in fill it in.
            // This case has no read-back of its own, so a failed write must be reported by
            // UpdateXmlPreset.
            UpdateXmlPreset(target.file, target.element,
                            [&](PresetElement& element) { library.SavePresetXml(&element, instance); });
            return;
    }
}

}  // namespace host
