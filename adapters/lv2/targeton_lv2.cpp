// Targeton as LV2 plug-ins, one per entry of the port table: urn:targeton:mono
// and urn:targeton:stereo. The bundle's data is written from the same table.
#include <lv2/core/lv2.h>

#include <cstddef>
#include <iterator>

#include "common/plugin_ports.h"
#include "common/port_table.h"

namespace {

using targeton::adapters::kPlugins;
using targeton::adapters::PluginPorts;

// One instantiation per table entry, so the function knows its plug-in without looking at the
// descriptor. A null result tells the host that instantiation failed.
template <size_t Index>
LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return PluginPorts::Create(kPlugins[Index]);
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<PluginPorts*>(handle)->Connect(port, data);
}
void Activate(LV2_Handle handle) { static_cast<PluginPorts*>(handle)->Activate(); }
void Run(LV2_Handle handle, uint32_t frames) { static_cast<PluginPorts*>(handle)->Run(frames); }
void Cleanup(LV2_Handle handle) { delete static_cast<PluginPorts*>(handle); }
const void* ExtensionData(const char*) { return nullptr; }

template <size_t Index>
constexpr LV2_Descriptor Describe() {
    // The nullptr is the deactivate slot: Activate resets the peaks and gains at the next start,
    // so stopping has nothing to do.
    return {kPlugins[Index].lv2Uri, Instantiate<Index>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData};
}

const LV2_Descriptor kDescriptors[] = {Describe<0>(), Describe<1>()};
// The list above is written by hand; a third entry in kPlugins without its Describe<2>() stops the
// build here.
static_assert(std::size(kDescriptors) == std::size(kPlugins));

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // Hosts count up from 0 until they get null: 0 is mono, 1 is stereo, 2 ends the list.
    return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
