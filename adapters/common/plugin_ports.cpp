#include "plugin_ports.h"

#include <new>

namespace targeton::adapters {

PluginPorts* PluginPorts::Create(uint16_t channels) noexcept {
    std::unique_ptr<PluginPorts> ports(new (std::nothrow) PluginPorts);
    if (!ports) return nullptr;
    ports->channels = channels;
    ports->runner = EffectRunner::Create(channels);
    return ports->runner ? ports.release() : nullptr;
}

void PluginPorts::Connect(uint32_t port, void* data) noexcept {
    const uint32_t first = ControlCount();
    if (port < first) {
        controls[port] = static_cast<const float*>(data);
    } else if (port < first + channels) {
        inputs[port - first] = static_cast<const float*>(data);
    } else if (port < first + 2u * channels) {
        outputs[port - first - channels] = static_cast<float*>(data);
    }
}

void PluginPorts::Run(uint32_t frames) noexcept {
    // An unconnected control reads as its default.
    auto control = [&](uint32_t index, float fallback) { return controls[index] ? *controls[index] : fallback; };
    const float defaultTarget = static_cast<float>(TARGETON_TARGET_DEFAULT);
    const uint32_t left = TargetFromControl(control(0, defaultTarget));
    const uint32_t right = channels == 2 ? TargetFromControl(control(1, defaultTarget)) : left;
    const bool lock = channels == 2 && ToggleFromControl(control(2, 0.0f));
    runner->Run(inputs, outputs, frames, left, right, lock);
}

}  // namespace targeton::adapters
