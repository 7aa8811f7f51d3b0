// Targeton as two LADSPA plug-ins, targeton_mono (unique ID 0x54A801) and
// targeton_stereo (0x54A802).
#include <ladspa.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/effect_runner.h"

namespace {

using targeton::adapters::EffectRunner;
using targeton::adapters::TargetFromControl;
using targeton::adapters::ToggleFromControl;

constexpr LADSPA_PortDescriptor kControlIn = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortDescriptor kAudioIn = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor kAudioOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;

// LADSPA defaults are fixed points of a port's range; of those within 0..200
// the middle (100) is nearest the effect's 80, so hosts that fill in defaults
// start at 100 % of full scale.
constexpr LADSPA_PortRangeHint kTargetHint{
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_MIDDLE, 0.0f,
    200.0f};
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

struct Plugin {
    uint16_t channels = 0;
    std::unique_ptr<EffectRunner> runner;
    const LADSPA_Data* controls[3] = {nullptr, nullptr, nullptr};
    const float* inputs[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};

    uint32_t ControlCount() const { return channels == 2 ? 3u : 1u; }
    float Control(uint32_t index, float fallback) const {
        return controls[index] != nullptr ? *controls[index] : fallback;
    }
};

template <uint16_t Channels>
LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long) {
    std::unique_ptr<Plugin> plugin(new (std::nothrow) Plugin);
    if (!plugin) return nullptr;
    plugin->channels = Channels;
    plugin->runner = EffectRunner::Create(Channels);
    if (!plugin->runner) return nullptr;
    return plugin.release();
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    auto& plugin = *static_cast<Plugin*>(handle);
    const uint32_t controls = plugin.ControlCount();
    if (port < controls) {
        plugin.controls[port] = data;
    } else if (port < controls + plugin.channels) {
        plugin.inputs[port - controls] = data;
    } else if (port < controls + 2u * plugin.channels) {
        plugin.outputs[port - controls - plugin.channels] = data;
    }
}

void Activate(LADSPA_Handle handle) { static_cast<Plugin*>(handle)->runner->Activate(); }

void Run(LADSPA_Handle handle, unsigned long frames) {
    const auto& plugin = *static_cast<Plugin*>(handle);
    const float fallback = static_cast<float>(targeton::adapters::kDefaultTarget);
    const uint32_t left = TargetFromControl(plugin.Control(0, fallback));
    const uint32_t right = plugin.channels == 2 ? TargetFromControl(plugin.Control(1, fallback)) : left;
    const bool lock = plugin.channels == 2 && ToggleFromControl(plugin.Control(2, 0.0f));
    // LADSPA counts frames in an unsigned long; the effect's requests are 32-bit.
    for (unsigned long done = 0; done < frames;) {
        const uint32_t count = static_cast<uint32_t>(std::min<unsigned long>(frames - done, 1ul << 30));
        const float* inputs[2] = {plugin.inputs[0] + done, plugin.channels == 2 ? plugin.inputs[1] + done : nullptr};
        float* outputs[2] = {plugin.outputs[0] + done, plugin.channels == 2 ? plugin.outputs[1] + done : nullptr};
        plugin.runner->Run(inputs, outputs, count, left, right, lock);
        done += count;
    }
}

void Cleanup(LADSPA_Handle handle) { delete static_cast<Plugin*>(handle); }

constexpr const char* kMaker = "Brenmoor Ltd";
constexpr const char* kCopyright = "MIT";

const LADSPA_Descriptor kDescriptors[] = {
    {0x54A801, "targeton_mono", LADSPA_PROPERTY_HARD_RT_CAPABLE, "Targeton (mono)", kMaker, kCopyright, 3, kMonoPorts,
     kMonoNames, kMonoHints, nullptr, Instantiate<1>, ConnectPort, Activate, Run, nullptr, nullptr, nullptr, Cleanup},
    {0x54A802, "targeton_stereo", LADSPA_PROPERTY_HARD_RT_CAPABLE, "Targeton (stereo)", kMaker, kCopyright, 7,
     kStereoPorts, kStereoNames, kStereoHints, nullptr, Instantiate<2>, ConnectPort, Activate, Run, nullptr, nullptr,
     nullptr, Cleanup},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
