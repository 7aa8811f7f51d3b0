// Targeton as two LV2 plug-ins, urn:targeton:mono and urn:targeton:stereo.
// The port indices are those of targeton.ttl.
#include <lv2/core/lv2.h>

#include <memory>
#include <new>

#include "common/effect_runner.h"

namespace {

using targeton::adapters::EffectRunner;
using targeton::adapters::TargetFromControl;
using targeton::adapters::ToggleFromControl;

// Controls first, then inputs, then outputs:
// stereo 0 left_target, 1 right_target, 2 lock, 3 in_l, 4 in_r, 5 out_l, 6 out_r;
// mono 0 target, 1 in, 2 out.
struct Plugin {
    uint16_t channels = 0;
    std::unique_ptr<EffectRunner> runner;
    const float* controls[3] = {nullptr, nullptr, nullptr};
    const float* inputs[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};

    uint32_t ControlCount() const { return channels == 2 ? 3u : 1u; }
    float Control(uint32_t index) const { return controls[index] != nullptr ? *controls[index] : 0.0f; }
    float Target(uint32_t index) const {
        return controls[index] != nullptr ? *controls[index] : static_cast<float>(targeton::adapters::kDefaultTarget);
    }
};

template <uint16_t Channels>
LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    std::unique_ptr<Plugin> plugin(new (std::nothrow) Plugin);
    if (!plugin) return nullptr;
    plugin->channels = Channels;
    plugin->runner = EffectRunner::Create(Channels);
    if (!plugin->runner) return nullptr;
    return plugin.release();
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto& plugin = *static_cast<Plugin*>(handle);
    const uint32_t controls = plugin.ControlCount();
    if (port < controls) {
        plugin.controls[port] = static_cast<const float*>(data);
    } else if (port < controls + plugin.channels) {
        plugin.inputs[port - controls] = static_cast<const float*>(data);
    } else if (port < controls + 2u * plugin.channels) {
        plugin.outputs[port - controls - plugin.channels] = static_cast<float*>(data);
    }
}

void Activate(LV2_Handle handle) { static_cast<Plugin*>(handle)->runner->Activate(); }

void Run(LV2_Handle handle, uint32_t frames) {
    const auto& plugin = *static_cast<Plugin*>(handle);
    const uint32_t left = TargetFromControl(plugin.Target(0));
    const uint32_t right = plugin.channels == 2 ? TargetFromControl(plugin.Target(1)) : left;
    const bool lock = plugin.channels == 2 && ToggleFromControl(plugin.Control(2));
    plugin.runner->Run(plugin.inputs, plugin.outputs, frames, left, right, lock);
}

void Cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {"urn:targeton:mono", Instantiate<1>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {"urn:targeton:stereo", Instantiate<2>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
