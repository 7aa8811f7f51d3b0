// Targeton as two LADSPA plug-ins, targeton_mono (unique ID 0x54A801) and
// targeton_stereo (0x54A802).
#include <ladspa.h>

#include <algorithm>
#include <cstdint>

#include "common/plugin_ports.h"

namespace {

using targeton::adapters::PluginPorts;

constexpr LADSPA_PortDescriptor kControlIn = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortDescriptor kAudioIn = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor kAudioOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;

// LADSPA defaults are fixed points of a port's range; of those within the
// target range the middle (100) is nearest the effect's default (80), so hosts
// that fill in defaults start at 100 % of full scale.
constexpr LADSPA_PortRangeHint kTargetHint{
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_MIDDLE,
    static_cast<float>(TARGETON_TARGET_MIN), static_cast<float>(TARGETON_TARGET_MAX)};
constexpr LADSPA_PortRangeHint kToggleHint{LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f};
constexpr LADSPA_PortRangeHint kAudioHint{0, 0.0f, 0.0f};

// Same port order as the LV2 plug-ins: controls, inputs, outputs.
const LADSPA_PortDescriptor kStereoPorts[] = {kControlIn, kControlIn, kControlIn, kAudioIn,
                                              kAudioIn,   kAudioOut,  kAudioOut};
const char* const kStereoNames[] = {"Left target (%)", "Right target (%)", "Lock channels", "Input L",
                                    "Input R",         "Output L",         "Output R"};
const LADSPA_PortRangeHint kStereoHints[] = {kTargetHint, kTargetHint, kToggleHint, kAudioHint,
                                             kAudioHint,  kAudioHint,  kAudioHint};
const LADSPA_PortDescriptor kMonoPorts[] = {kControlIn, kAudioIn, kAudioOut};
const char* const kMonoNames[] = {"Target (%)", "Input", "Output"};
const LADSPA_PortRangeHint kMonoHints[] = {kTargetHint, kAudioHint, kAudioHint};

template <uint16_t Channels>
LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long) {
    return PluginPorts::Create(Channels);
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    static_cast<PluginPorts*>(handle)->Connect(static_cast<uint32_t>(std::min<unsigned long>(port, UINT32_MAX)), data);
}

void Activate(LADSPA_Handle handle) { static_cast<PluginPorts*>(handle)->Activate(); }

void Run(LADSPA_Handle handle, unsigned long frames) {
    // LADSPA counts frames in an unsigned long; the effect's requests are 32-bit.
    // Hosts hand far fewer: one call per block of their own.
    static_cast<PluginPorts*>(handle)->Run(static_cast<uint32_t>(std::min<unsigned long>(frames, UINT32_MAX)));
}

void Cleanup(LADSPA_Handle handle) { delete static_cast<PluginPorts*>(handle); }

constexpr const char* kMaker = "Brenmoor Ltd";
constexpr const char* kCopyright = "MIT";

const LADSPA_Descriptor kDescriptors[] = {
    {0x54A801, "targeton_mono", LADSPA_PROPERTY_HARD_RT_CAPABLE, "Targeton (mono)", kMaker, kCopyright,
     PluginPorts::PortCount(1), kMonoPorts, kMonoNames, kMonoHints, nullptr, Instantiate<1>, ConnectPort, Activate, Run,
     nullptr, nullptr, nullptr, Cleanup},
    {0x54A802, "targeton_stereo", LADSPA_PROPERTY_HARD_RT_CAPABLE, "Targeton (stereo)", kMaker, kCopyright,
     PluginPorts::PortCount(2), kStereoPorts, kStereoNames, kStereoHints, nullptr, Instantiate<2>, ConnectPort,
     Activate, Run, nullptr, nullptr, nullptr, Cleanup},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
