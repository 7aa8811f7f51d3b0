/*
 * Wraps the plug-in's entry points in an owning C++ object. The factory methods pass through
 * Created, which turns a refusal into a HostError, and the destructor frees what was created.
 * Parameters travel in and out through preset trees or a storage the plug-in reads and writes
 * itself. For sound, OpenStream comes first, then Process repeatedly, then CloseStream, which the
 * destructor does not call.
 */
#include "plugin/instance.h"

namespace host {

// Runs a creating entry point and takes ownership of what it made.
template <typename Create>
Instance Instance::Created(const PluginLibrary& library, const std::string& what, Create create) {
    // Starting from null catches an entry point that reports success without handing over an
    // instance; both the result 1 and a pointer are required.
    EffectInstance* created = nullptr;
    if (create(&created) != 1 || created == nullptr) throw HostError(what + ": the plug-in cannot create an instance");
    return Instance(library, created);
}

Instance Instance::Defaults(const PluginLibrary& library) {
    return Created(library, "defaults",
                   [&](EffectInstance** c) { return library.Initialize(nullptr, nullptr, nullptr, c); });
}

// An INI preset fills the first two arguments, file and section, and leaves the root key null.
Instance Instance::FromIni(const PluginLibrary& library, const std::string& file, const std::string& section) {
    return Created(library, file,
                   [&](EffectInstance** c) { return library.Initialize(file.c_str(), section.c_str(), nullptr, c); });
}

// A registry preset has no file: the key's path takes the section's place and the root key is
// given. SaveRegistry uses the same layout.
Instance Instance::FromRegistry(const PluginLibrary& library, const std::string& key) {
    return Created(library, key,
                   [&](EffectInstance** c) { return library.Initialize(nullptr, key.c_str(), HKEY_CURRENT_USER, c); });
}

Instance Instance::FromTree(const PluginLibrary& library, PresetElement& element, const std::string& what) {
    return Created(library, what, [&](EffectInstance** c) { return library.InitializeXml(&element, c); });
}

Instance Instance::Copy() const {
    return Created(*library, "a copy", [&](EffectInstance** c) { return library->CopySettings(c, instance); });
}

// The names must match those Values reads back. This instance keeps its own parameters.
Instance Instance::WithValues(const EffectValues& values) const {
    PresetElement tree;
    tree.SetChildValueUInt("TargL", values.TargL);
    tree.SetChildValueUInt("TargR", values.TargR);
    tree.SetChildValueUInt("LochCh", values.LochCh);
    return FromTree(*library, tree, "the channels' targets");
}

// Moving from an instance nulls its pointer, so just the new owner frees it. The library is held
// by pointer and must outlive the instance.
Instance::~Instance() {
    if (instance) library->Free(instance);
}

// The plug-in writes its parameters into a temporary tree, from which they are picked out by name.
EffectValues Instance::Values() const {
    PresetElement preset;
    library->SavePresetXml(&preset, instance);
    EffectValues v;
    preset.GetChildValueUInt("TargL", &v.TargL);
    preset.GetChildValueUInt("TargR", &v.TargR);
    preset.GetChildValueUInt("LochCh", &v.LochCh);
    return v;
}

void Instance::SaveIni(const std::string& file, const std::string& section) const {
    library->SavePreset(file.c_str(), section.c_str(), nullptr, instance);
}

bool Instance::SaveRegistry(const std::string& key) const {
    return library->SavePreset(nullptr, key.c_str(), HKEY_CURRENT_USER, instance) == 1;
}

void Instance::SaveTree(PresetElement& element) const { library->SavePresetXml(&element, instance); }

// The callback is set before the stream is opened, so the plug-in already has its source of
// samples by then. The format is zeroed and just the channel count filled in.
bool Instance::OpenStream(uint16_t channels, StreamCallback pull, uintptr_t context) {
    library->SetStreamCallBack(pull, context, instance);
    WAVEFORMATEX format{};
    format.nChannels = channels;
    return library->OpenStream(instance, &format) == 1;
}

uint32_t Instance::Process(SampleBlock& block) { return library->ProcessStream(&block, instance); }

void Instance::CloseStream() { library->CloseStream(instance); }

HWND Instance::CreatePanel(HWND parent) { return library->CreateSettingsWindow(parent, instance); }

}  // namespace host
