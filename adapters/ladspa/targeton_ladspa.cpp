// Targeton as LADSPA plug-ins, one per entry of the port table: targeton_mono
// (unique ID 0x54A801) and targeton_stereo (0x54A802).
#include <ladspa.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/plugin_ports.h"
#include "common/port_table.h"

namespace {

using targeton::adapters::kPlugins;
using targeton::adapters::PluginPorts;
using targeton::adapters::PortDescription;
using targeton::adapters::PortDirection;
using targeton::adapters::PortKind;

constexpr LADSPA_PortDescriptor Descriptor(const PortDescription& port) {
    const LADSPA_PortDescriptor direction =
        port.direction == PortDirection::Input ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT;
    return direction | (port.kind == PortKind::Control ? LADSPA_PORT_CONTROL : LADSPA_PORT_AUDIO);
}

constexpr float Distance(float a, float b) { return a < b ? b - a : a - b; }

// LADSPA states a default as a fixed point of the port's range, not as a
// value: the point nearest the port's default. For the targets that is the
// middle (100), so hosts that fill in defaults start at 100 % of full scale.
constexpr LADSPA_PortRangeHintDescriptor DefaultPoint(const PortDescription& port) {
    const float low = port.minimum, high = port.maximum;
    const struct {
        LADSPA_PortRangeHintDescriptor hint;
        float value;
    } points[] = {{LADSPA_HINT_DEFAULT_MINIMUM, low},
                  {LADSPA_HINT_DEFAULT_LOW, low * 0.75f + high * 0.25f},
                  {LADSPA_HINT_DEFAULT_MIDDLE, low * 0.5f + high * 0.5f},
                  {LADSPA_HINT_DEFAULT_HIGH, low * 0.25f + high * 0.75f},
                  {LADSPA_HINT_DEFAULT_MAXIMUM, high}};
    auto nearest = std::begin(points);
    for (auto p = std::begin(points); p != std::end(points); ++p)
        if (Distance(p->value, port.defaultValue) < Distance(nearest->value, port.defaultValue)) nearest = p;
    return nearest->hint;
}

constexpr LADSPA_PortRangeHint Hint(const PortDescription& port) {
    if (port.kind == PortKind::Audio) return {0, 0.0f, 0.0f};
    if (port.toggled)
        return {LADSPA_HINT_TOGGLED | (port.defaultValue == 0.0f ? LADSPA_HINT_DEFAULT_0 : LADSPA_HINT_DEFAULT_1), 0.0f,
                0.0f};
    LADSPA_PortRangeHintDescriptor hint = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | DefaultPoint(port);
    if (port.integer) hint |= LADSPA_HINT_INTEGER;
    return {hint, port.minimum, port.maximum};
}

// The three parallel arrays a LADSPA descriptor points to, for kPlugins[Index].
template <size_t Index>
struct LadspaPorts {
    static constexpr size_t kCount = kPlugins[Index].ports.size();
    LADSPA_PortDescriptor descriptors[kCount];
    const char* names[kCount];
    LADSPA_PortRangeHint hints[kCount];
};

template <size_t Index>
constexpr LadspaPorts<Index> MakePorts() {
    LadspaPorts<Index> made{};
    for (size_t i = 0; i < made.kCount; ++i) {
        const PortDescription& port = kPlugins[Index].ports[i];
        made.descriptors[i] = Descriptor(port);
        made.names[i] = port.ladspaName;
        made.hints[i] = Hint(port);
    }
    return made;
}

template <size_t Index>
constexpr LadspaPorts<Index> kPorts = MakePorts<Index>();

template <size_t Index>
LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long) {
    return PluginPorts::Create(kPlugins[Index]);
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

template <size_t Index>
constexpr LADSPA_Descriptor Describe() {
    const auto& plugin = kPlugins[Index];
    return {plugin.ladspaId,
            plugin.ladspaLabel,
            LADSPA_PROPERTY_HARD_RT_CAPABLE,
            plugin.ladspaName,
            targeton::adapters::kMaker,
            targeton::adapters::kLicense,
            kPorts<Index>.kCount,
            kPorts<Index>.descriptors,
            kPorts<Index>.names,
            kPorts<Index>.hints,
            nullptr,
            Instantiate<Index>,
            ConnectPort,
            Activate,
            Run,
            nullptr,
            nullptr,
            nullptr,
            Cleanup};
}

const LADSPA_Descriptor kDescriptors[] = {Describe<0>(), Describe<1>()};
static_assert(std::size(kDescriptors) == std::size(kPlugins));

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
