// The LV2 and LADSPA modules loaded as their hosts load them (dlopen, the
// format's descriptor function), behind one small interface so that a table of
// cases runs against both formats. Module paths come from the build.
#pragma once

#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

enum class PluginFormat { Lv2, Ladspa };

inline const char* FormatName(PluginFormat format) { return format == PluginFormat::Lv2 ? "LV2" : "LADSPA"; }
inline void PrintTo(PluginFormat format, std::ostream* os) { *os << FormatName(format); }

// One instantiated plug-in. Controls are numbered in port order (stereo: left
// target, right target, lock; mono: target); every Run connects every port.
class AdapterInstance {
public:
    virtual ~AdapterInstance() = default;
    virtual void Activate() = 0;
    // The format's deactivate(), where the plug-in has one.
    virtual void Deactivate() = 0;
    virtual void Run(const float* const* inputs, float* const* outputs, uint32_t frames) = 0;
    void SetControl(size_t index, float value) { controls.at(index) = value; }

protected:
    explicit AdapterInstance(int channels) : controls(channels == 2 ? 3 : 1, 0.0f) {
        controls[0] = 80.0f;
        if (channels == 2) controls[1] = 80.0f;
    }
    std::vector<float> controls;
};

class LoadedModule {
public:
    explicit LoadedModule(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule() {
        if (handle) dlclose(handle);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    template <typename Function>
    Function Symbol(const char* name) const {
        return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
    }
    std::string Error() const { return handle ? "" : dlerror(); }

private:
    void* handle;
};

inline const LoadedModule& Lv2Module() {
    static LoadedModule module(TARGETON_LV2_MODULE);
    return module;
}

inline const LoadedModule& LadspaModule() {
    static LoadedModule module(TARGETON_LADSPA_MODULE);
    return module;
}

inline const LV2_Descriptor* FindLv2(const char* uri) {
    auto descriptorAt = Lv2Module().Symbol<LV2_Descriptor_Function>("lv2_descriptor");
    if (!descriptorAt) return nullptr;
    for (uint32_t i = 0; const LV2_Descriptor* d = descriptorAt(i); ++i)
        if (std::string(d->URI) == uri) return d;
    return nullptr;
}

inline const LADSPA_Descriptor* FindLadspa(const char* label) {
    auto descriptorAt = LadspaModule().Symbol<LADSPA_Descriptor_Function>("ladspa_descriptor");
    if (!descriptorAt) return nullptr;
    for (unsigned long i = 0; const LADSPA_Descriptor* d = descriptorAt(i); ++i)
        if (std::string(d->Label) == label) return d;
    return nullptr;
}

class Lv2Instance : public AdapterInstance {
public:
    Lv2Instance(const LV2_Descriptor* d, int channels) : AdapterInstance(channels), descriptor(d), channels(channels) {
        static const LV2_Feature* const noFeatures[] = {nullptr};
        handle = descriptor->instantiate(descriptor, 48000.0, "", noFeatures);
    }
    ~Lv2Instance() override {
        if (handle) descriptor->cleanup(handle);
    }
    bool Ready() const { return handle != nullptr; }
    void Activate() override { descriptor->activate(handle); }
    void Deactivate() override {
        if (descriptor->deactivate) descriptor->deactivate(handle);
    }
    void Run(const float* const* inputs, float* const* outputs, uint32_t frames) override {
        uint32_t port = 0;
        for (float& c : controls) descriptor->connect_port(handle, port++, &c);
        for (int c = 0; c < channels; ++c) descriptor->connect_port(handle, port++, const_cast<float*>(inputs[c]));
        for (int c = 0; c < channels; ++c) descriptor->connect_port(handle, port++, outputs[c]);
        descriptor->run(handle, frames);
    }

private:
    const LV2_Descriptor* descriptor;
    int channels;
    LV2_Handle handle = nullptr;
};

class LadspaInstance : public AdapterInstance {
public:
    LadspaInstance(const LADSPA_Descriptor* d, int channels)
        : AdapterInstance(channels), descriptor(d), channels(channels) {
        handle = descriptor->instantiate(descriptor, 48000);
    }
    ~LadspaInstance() override {
        if (handle) descriptor->cleanup(handle);
    }
    bool Ready() const { return handle != nullptr; }
    void Activate() override { descriptor->activate(handle); }
    void Deactivate() override {
        if (descriptor->deactivate) descriptor->deactivate(handle);
    }
    void Run(const float* const* inputs, float* const* outputs, uint32_t frames) override {
        unsigned long port = 0;
        for (float& c : controls) descriptor->connect_port(handle, port++, &c);
        for (int c = 0; c < channels; ++c) descriptor->connect_port(handle, port++, const_cast<float*>(inputs[c]));
        for (int c = 0; c < channels; ++c) descriptor->connect_port(handle, port++, outputs[c]);
        descriptor->run(handle, frames);
    }

private:
    const LADSPA_Descriptor* descriptor;
    int channels;
    LADSPA_Handle handle = nullptr;
};

// An activated instance of the mono or stereo plug-in, or null (with a test
// failure) when the module or the plug-in is missing.
inline std::unique_ptr<AdapterInstance> MakeAdapter(PluginFormat format, int channels) {
    std::unique_ptr<AdapterInstance> instance;
    if (format == PluginFormat::Lv2) {
        const LV2_Descriptor* d = FindLv2(channels == 2 ? "urn:targeton:stereo" : "urn:targeton:mono");
        if (!d) return nullptr;
        auto lv2 = std::make_unique<Lv2Instance>(d, channels);
        if (lv2->Ready()) instance = std::move(lv2);
    } else {
        const LADSPA_Descriptor* d = FindLadspa(channels == 2 ? "targeton_stereo" : "targeton_mono");
        if (!d) return nullptr;
        auto ladspa = std::make_unique<LadspaInstance>(d, channels);
        if (ladspa->Ready()) instance = std::move(ladspa);
    }
    if (instance) instance->Activate();
    return instance;
}
