// One effect instance of the loaded library, owned by this host: every call
// the host makes into the plug-in goes through here. Creating calls throw
// HostError naming `what` (the storage or purpose) when the plug-in refuses.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/plugin_library.h"
#include "targeton/plugin.h"
#include "targeton/preset_tree.h"

namespace host {

// The effect's three parameters as the instance holds them.
struct EffectValues {
    uint32_t TargL = TARGETON_TARGET_DEFAULT, TargR = TARGETON_TARGET_DEFAULT, LochCh = 0;
};

class Instance {
public:
    static Instance Defaults(const PluginLibrary& library);
    // From an INI file's section, or a key below HKEY_CURRENT_USER: the plug-in
    // gives defaults for what is missing, so callers check the storage first.
    static Instance FromIni(const PluginLibrary& library, const std::string& file, const std::string& section);
    static Instance FromRegistry(const PluginLibrary& library, const std::string& key);
    // From a preset tree's element (the tree stays the caller's).
    static Instance FromTree(const PluginLibrary& library, PresetElement& element, const std::string& what);
    // A new instance with this one's parameters, for a stream of its own.
    Instance Copy() const;
    // A new instance with `values` as its parameters (through a preset
    // tree, as every parameter reaches the plug-in).
    Instance WithValues(const EffectValues& values) const;

    ~Instance();
    Instance(Instance&& other) noexcept : library(other.library), instance(other.instance) { other.instance = nullptr; }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The parameters, read through a preset tree (the only way plugin.h tells them).
    EffectValues Values() const;
    // Stores the parameters. The INI and tree forms report nothing; the
    // registry form gives false when the key cannot be opened for writing.
    void SaveIni(const std::string& file, const std::string& section) const;
    bool SaveRegistry(const std::string& key) const;
    void SaveTree(PresetElement& element) const;

    // A stream of one or two channels whose samples `pull` delivers; false
    // when the plug-in cannot open it. Process scales one request in place and
    // gives the frames delivered (0: the pull ended).
    bool OpenStream(uint16_t channels, StreamCallback pull, uintptr_t context);
    uint32_t Process(SampleBlock& block);
    void CloseStream();

    // The settings panel as a child of `parent`; null when there is none.
    HWND CreatePanel(HWND parent);

private:
    Instance(const PluginLibrary& library, EffectInstance* instance) : library(&library), instance(instance) {}
    template <typename Create>
    static Instance Created(const PluginLibrary& library, const std::string& what, Create create);

    const PluginLibrary* library;
    EffectInstance* instance;
};

}  // namespace host
