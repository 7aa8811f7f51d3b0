#include "plugin_ports.h"

#include <new>

namespace targeton::adapters {
namespace {

uint8_t Index(Control control) { return static_cast<uint8_t>(control); }

}  // namespace

PluginPorts::PluginPorts(const PluginDescription& plugin) : plugin(plugin) {
    for (const PortDescription& port : plugin.ports)
        if (port.kind == PortKind::Control) defaults[Index(port.control)] = port.defaultValue;
}

PluginPorts* PluginPorts::Create(const PluginDescription& plugin) noexcept {
    std::unique_ptr<PluginPorts> ports(new (std::nothrow) PluginPorts(plugin));
    if (!ports) return nullptr;
    ports->runner = EffectRunner::Create(plugin.channels);
    return ports->runner ? ports.release() : nullptr;
}

void PluginPorts::Connect(uint32_t port, void* data) noexcept {
    if (port >= plugin.ports.size()) return;
    const PortDescription& described = plugin.ports[port];
    if (described.kind == PortKind::Control) {
        controls[Index(described.control)] = static_cast<const float*>(data);
    } else if (described.direction == PortDirection::Input) {
        inputs[described.channel] = static_cast<const float*>(data);
    } else {
        outputs[described.channel] = static_cast<float*>(data);
    }
}

float PluginPorts::ControlValue(Control control) const {
    const float* connected = controls[Index(control)];
    return connected ? *connected : defaults[Index(control)];
}

void PluginPorts::Run(uint32_t frames) noexcept {
    const uint32_t left = TargetFromControl(ControlValue(Control::LeftTarget));
    const bool stereo = plugin.channels == 2;
    const uint32_t right = stereo ? TargetFromControl(ControlValue(Control::RightTarget)) : left;
    const bool lock = stereo && ToggleFromControl(ControlValue(Control::Lock));
    runner->Run(inputs, outputs, frames, left, right, lock);
}

}  // namespace targeton::adapters
