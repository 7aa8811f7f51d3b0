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

// Puts the C descriptor tables of both plug-in formats behind one C++ object, so a test drives
// either through the same calls. MakeAdapter looks up a descriptor by URI or label in a module
// that is opened on first use and stays open until the program exits, instantiates it at 48000 Hz
// and activates it. The test then sets controls and calls Run, which connects the ports and
// processes one block. The instances only borrow their descriptor, so they must be gone before the
// module is closed.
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
    // Both arrays hold one pointer per channel, each to at least `frames` samples.
    virtual void Run(const float* const* inputs, float* const* outputs, uint32_t frames) = 0;
    // Writes the very float whose address Run connects. An index past the last control throws
    // std::out_of_range, for example 1 on a mono instance.
    void SetControl(size_t index, float value) { controls.at(index) = value; }

protected:
    // Targets start at 80 and the stereo lock at 0. Index 1 exists only for stereo, hence the test
    // before it is set.
    explicit AdapterInstance(int channels) : controls(channels == 2 ? 3 : 1, 0.0f) {
        controls[0] = 80.0f;
        if (channels == 2) controls[1] = 80.0f;
    }
    // Must not change size after construction: Run hands out the addresses of its elements.
    std::vector<float> controls;
};

class LoadedModule {
public:
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call. After a failed load
    // the handle is null and Symbol returns null for every name.
    explicit LoadedModule(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule() {
        if (handle) dlclose(handle);
    }
    // A copy would close the same handle twice.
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

// What differs between the formats: the module, its descriptor function and
// how a descriptor is named, and how an instance is made (both at 48 kHz).
struct Lv2Format {
    using Descriptor = LV2_Descriptor;
    using DescriptorFunction = LV2_Descriptor_Function;
    using Handle = LV2_Handle;
    using Index = uint32_t;
    static constexpr const char* kDescriptorFunction = "lv2_descriptor";
    static const LoadedModule& Module() {
        static LoadedModule module(TARGETON_LV2_MODULE);
        return module;
    }
    static const char* Name(const Descriptor* d) { return d->URI; }
    static Handle Instantiate(const Descriptor* d) {
        static const LV2_Feature* const noFeatures[] = {nullptr};
        return d->instantiate(d, 48000.0, "", noFeatures);
    }
};

struct LadspaFormat {
    using Descriptor = LADSPA_Descriptor;
    using DescriptorFunction = LADSPA_Descriptor_Function;
    using Handle = LADSPA_Handle;
    using Index = unsigned long;
    static constexpr const char* kDescriptorFunction = "ladspa_descriptor";
    static const LoadedModule& Module() {
        static LoadedModule module(TARGETON_LADSPA_MODULE);
        return module;
    }
    static const char* Name(const Descriptor* d) { return d->Label; }
    static Handle Instantiate(const Descriptor* d) { return d->instantiate(d, 48000); }
};

inline const LoadedModule& Lv2Module() { return Lv2Format::Module(); }
inline const LoadedModule& LadspaModule() { return LadspaFormat::Module(); }

// The module's descriptor of that URI (LV2) or label (LADSPA), or null.
template <class Format>
const typename Format::Descriptor* FindDescriptor(const char* name) {
    auto descriptorAt =
        Format::Module().template Symbol<typename Format::DescriptorFunction>(Format::kDescriptorFunction);
    if (!descriptorAt) return nullptr;
    for (typename Format::Index i = 0; const typename Format::Descriptor* d = descriptorAt(i); ++i)
        if (std::string(Format::Name(d)) == name) return d;
    return nullptr;
}

inline const LV2_Descriptor* FindLv2(const char* uri) { return FindDescriptor<Lv2Format>(uri); }
inline const LADSPA_Descriptor* FindLadspa(const char* label) { return FindDescriptor<LadspaFormat>(label); }

// An instance through the format's descriptor: controls, then the inputs,
// then the outputs, in port order.
template <class Format>
class FormatInstance : public AdapterInstance {
public:
    FormatInstance(const typename Format::Descriptor* d, int channels)
        : AdapterInstance(channels), descriptor(d), channels(channels), handle(Format::Instantiate(d)) {}
    ~FormatInstance() override {
        if (handle) descriptor->cleanup(handle);
    }
    bool Ready() const { return handle != nullptr; }
    void Activate() override { descriptor->activate(handle); }
    void Deactivate() override {
        if (descriptor->deactivate) descriptor->deactivate(handle);
    }
    void Run(const float* const* inputs, float* const* outputs, uint32_t frames) override {
        typename Format::Index port = 0;
        for (float& c : controls) descriptor->connect_port(handle, port++, &c);
        for (int c = 0; c < channels; ++c) descriptor->connect_port(handle, port++, const_cast<float*>(inputs[c]));
        for (int c = 0; c < channels; ++c) descriptor->connect_port(handle, port++, outputs[c]);
        descriptor->run(handle, frames);
    }

private:
    const typename Format::Descriptor* descriptor;
    int channels;
    typename Format::Handle handle;
};

// An instance of the plug-in of `name` in the format's module, or null.
template <class Format>
std::unique_ptr<AdapterInstance> MakeInstance(const char* name, int channels) {
    const typename Format::Descriptor* d = FindDescriptor<Format>(name);
    if (!d) return nullptr;
    auto instance = std::make_unique<FormatInstance<Format>>(d, channels);
    if (!instance->Ready()) return nullptr;
    return instance;
}

// An activated instance of the mono or stereo plug-in, or null (with a test
// failure) when the module or the plug-in is missing.
inline std::unique_ptr<AdapterInstance> MakeAdapter(PluginFormat format, int channels) {
    std::unique_ptr<AdapterInstance> instance =
        format == PluginFormat::Lv2
            ? MakeInstance<Lv2Format>(channels == 2 ? "urn:targeton:stereo" : "urn:targeton:mono", channels)
            : MakeInstance<LadspaFormat>(channels == 2 ? "targeton_stereo" : "targeton_mono", channels);
    if (instance) instance->Activate();
    return instance;
}
