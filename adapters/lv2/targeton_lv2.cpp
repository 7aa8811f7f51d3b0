// Targeton as two LV2 plug-ins, urn:targeton:mono and urn:targeton:stereo.
// The port indices are those of targeton.ttl and of PluginPorts.
#include <lv2/core/lv2.h>

#include "common/plugin_ports.h"

namespace {

using targeton::adapters::PluginPorts;

template <uint16_t Channels>
LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return PluginPorts::Create(Channels);
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<PluginPorts*>(handle)->Connect(port, data);
}
void Activate(LV2_Handle handle) { static_cast<PluginPorts*>(handle)->Activate(); }
void Run(LV2_Handle handle, uint32_t frames) { static_cast<PluginPorts*>(handle)->Run(frames); }
void Cleanup(LV2_Handle handle) { delete static_cast<PluginPorts*>(handle); }
const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {"urn:targeton:mono", Instantiate<1>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {"urn:targeton:stereo", Instantiate<2>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
