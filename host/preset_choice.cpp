#include "preset_choice.h"

#include <filesystem>

#include "targeton/preset_tree.h"
#if defined(TARGETON_HOST_XML)
#include "xml_preset.h"
#endif

namespace host {
namespace {

void SetValues(PresetElement& preset, const EffectValues& v) {
    preset.SetChildValueUInt("TargL", v.TargL);
    preset.SetChildValueUInt("TargR", v.TargR);
    preset.SetChildValueUInt("LochCh", v.LochCh);
}

// Runs a creating entry point and takes ownership of what it made.
template <typename Create>
Instance Created(const PluginLibrary& library, const std::string& what, Create create) {
    EffectInstance* created = nullptr;
    if (create(&created) != 1 || created == nullptr) throw HostError(what + ": the plug-in cannot create an instance");
    return Instance(library, created);
}

Instance Load(const PluginLibrary& library, const PresetChoice& preset) {
    switch (preset.kind) {
        case PresetChoice::Kind::Defaults:
            return Created(library, "defaults",
                           [&](EffectInstance** c) { return library.Initialize(nullptr, nullptr, nullptr, c); });
        case PresetChoice::Kind::Ini:
            if (!std::filesystem::is_regular_file(preset.file)) throw HostError(preset.file + ": no such preset file");
            return Created(library, preset.file, [&](EffectInstance** c) {
                return library.Initialize(preset.file.c_str(), preset.section.c_str(), nullptr, c);
            });
        case PresetChoice::Kind::Registry:
            return Created(library, preset.key, [&](EffectInstance** c) {
                return library.Initialize(nullptr, preset.key.c_str(), HKEY_CURRENT_USER, c);
            });
        case PresetChoice::Kind::Xml: {
#if defined(TARGETON_HOST_XML)
            std::unique_ptr<PresetElement> tree = ReadXmlPreset(preset.file, preset.element);
            return Created(library, preset.file,
                           [&](EffectInstance** c) { return library.InitializeXml(tree.get(), c); });
#else
            throw HostError("XML presets are not available in this build");
#endif
        }
    }
    throw HostError("unknown preset storage");
}

}  // namespace

EffectValues ReadValues(const PluginLibrary& library, EffectInstance* instance) {
    PresetElement preset;
    library.SavePresetXml(&preset, instance);
    EffectValues v;
    preset.GetChildValueUInt("TargL", &v.TargL);
    preset.GetChildValueUInt("TargR", &v.TargR);
    preset.GetChildValueUInt("LochCh", &v.LochCh);
    return v;
}

Instance CreateInstance(const PluginLibrary& library, const PresetChoice& preset, const Overrides& overrides) {
    Instance loaded = Load(library, preset);
    if (!overrides.Any()) return loaded;
    // Overrides go through the interface too: the loaded values into a preset
    // tree, changed there, and a new instance made from it.
    EffectValues v = ReadValues(library, loaded.Get());
    if (overrides.left) v.TargL = *overrides.left;
    if (overrides.right) v.TargR = *overrides.right;
    if (overrides.lock) {
        v.LochCh = 1;
        v.TargR = v.TargL;  // as the settings panel keeps a locked pair
    }
    PresetElement tree;
    SetValues(tree, v);
    return Created(library, "overrides", [&](EffectInstance** c) { return library.InitializeXml(&tree, c); });
}

void SaveInstance(const PluginLibrary& library, EffectInstance* instance, const PresetChoice& target) {
    switch (target.kind) {
        case PresetChoice::Kind::Defaults:
            throw HostError("no storage to save to");
        case PresetChoice::Kind::Ini: {
            library.SavePreset(target.file.c_str(), target.section.c_str(), nullptr, instance);
            // The profile functions do not report failed writes: read back to be sure.
            EffectInstance* check = nullptr;
            library.Initialize(target.file.c_str(), target.section.c_str(), nullptr, &check);
            Instance checked(library, check);
            const EffectValues want = ReadValues(library, instance), got = ReadValues(library, check);
            if (!std::filesystem::is_regular_file(target.file) || want.TargL != got.TargL || want.TargR != got.TargR ||
                want.LochCh != got.LochCh)
                throw HostError(target.file + ": cannot write the preset");
            return;
        }
        case PresetChoice::Kind::Registry:
            if (library.SavePreset(nullptr, target.key.c_str(), HKEY_CURRENT_USER, instance) != 1)
                throw HostError("HKEY_CURRENT_USER\\" + target.key + ": cannot open the key for writing");
            return;
        case PresetChoice::Kind::Xml:
#if defined(TARGETON_HOST_XML)
            UpdateXmlPreset(target.file, target.element,
                            [&](PresetElement& element) { library.SavePresetXml(&element, instance); });
            return;
#else
            throw HostError("XML presets are not available in this build");
#endif
    }
}

}  // namespace host
