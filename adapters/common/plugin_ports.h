// One plug-in instance as both formats see it: the ports the host connects, as
// the port table lists them, and the effect runner behind them.
#pragma once

#include <cstdint>
#include <memory>

#include "effect_runner.h"
#include "port_table.h"

namespace targeton::adapters {

class PluginPorts {
public:
    // An instance of one of kPlugins; null when memory runs out.
    static PluginPorts* Create(const PluginDescription& plugin) noexcept;

    // Connects a port to the host's buffer (a float for a control port); an
    // index beyond the plug-in's ports is ignored.
    void Connect(uint32_t port, void* data) noexcept;
    void Activate() noexcept { runner->Activate(); }
    // Reads the controls once and processes `frames` frames.
    void Run(uint32_t frames) noexcept;

private:
    explicit PluginPorts(const PluginDescription& plugin);
    float ControlValue(Control control) const;

    const PluginDescription& plugin;
    std::unique_ptr<EffectRunner> runner;
    const float* controls[kControlCount] = {nullptr, nullptr, nullptr};
    float defaults[kControlCount] = {0.0f, 0.0f, 0.0f};  // what an unconnected control reads as
    const float* inputs[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};
};

}  // namespace targeton::adapters
