/*
 * Sorts a plug-in's port list by role once, at construction, so that a host's connect call is one
 * store and each run finds its controls and buffers by fixed lookups. Create hands out an instance
 * only when its effect runner exists as well, and the connections made before a run decide what
 * that run reads and writes.
 */
#include "plugin_ports.h"

#include <new>

namespace targeton::adapters {
namespace {

uint8_t Index(Control control) { return static_cast<uint8_t>(control); }

}  // namespace

PluginPorts::PluginPorts(const PluginDescription& plugin)
    : portCount(static_cast<uint32_t>(plugin.ports.size())), channels(plugin.channels) {
    // The stereo list gives controls {0, 1, 2}, inputs {3, 4} and outputs {5, 6}; the mono list
    // gives {0, 8, 8}, {1, 8} and {2, 8}, 8 being the slot that stays null.
    for (uint32_t p = 0; p < portCount; ++p) {
        const PortDescription& port = plugin.ports[p];
        if (port.kind == PortKind::Control) {
            controlPort[Index(port.control)] = static_cast<uint8_t>(p);
            defaults[Index(port.control)] = port.defaultValue;
        } else {
            (port.direction == PortDirection::Input ? inputPort : outputPort)[port.channel] = static_cast<uint8_t>(p);
        }
    }
}

PluginPorts* PluginPorts::Create(const PluginDescription& plugin) noexcept {
    if (plugin.ports.size() > kMostPorts) return nullptr;
    std::unique_ptr<PluginPorts> ports(new (std::nothrow) PluginPorts(plugin));
    if (!ports) return nullptr;
    ports->runner = EffectRunner::Create(plugin.channels);
    // On failure the unique_ptr frees the half-made instance; on success the caller owns it and
    // must delete it.
    return ports->runner ? ports.release() : nullptr;
}

void PluginPorts::Connect(uint32_t port, void* data) noexcept {
    if (port < portCount) connections[port] = data;
}

void PluginPorts::Run(uint32_t frames) noexcept {
    const uint32_t left = TargetFromControl(ControlValue(Control::LeftTarget));
    const bool stereo = channels == 2;
    const uint32_t right = stereo ? TargetFromControl(ControlValue(Control::RightTarget)) : left;
    const bool lock = stereo && ToggleFromControl(ControlValue(Control::Lock));
    // For mono the second entries are null, and the runner touches only as many entries as it has
    // channels.
    const float* inputs[2] = {static_cast<const float*>(connections[inputPort[0]]),
                              static_cast<const float*>(connections[inputPort[1]])};
    float* outputs[2] = {static_cast<float*>(connections[outputPort[0]]),
                         static_cast<float*>(connections[outputPort[1]])};
    runner->Run(inputs, outputs, frames, left, right, lock);
}

}  // namespace targeton::adapters
