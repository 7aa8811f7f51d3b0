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
    float ControlValue(Control control) const {
        const float* connected = static_cast<const float*>(connections[controlPort[static_cast<uint8_t>(control)]]);
        return connected ? *connected : defaults[static_cast<uint8_t>(control)];
    }

    // At most a stereo plug-in's ports: three controls, two inputs, two
    // outputs.
    static constexpr uint32_t kMostPorts = 8;

    // What the host connected, by port index: a call costs one bounds check
    // and one store. The slot past the plug-in's ports stays null: a control
    // the plug-in lacks reads as its default.
    void* connections[kMostPorts + 1] = {};
    uint32_t portCount = 0;
    uint8_t controlPort[kControlCount] = {kMostPorts, kMostPorts, kMostPorts};
    uint8_t inputPort[2] = {kMostPorts, kMostPorts};
    uint8_t outputPort[2] = {kMostPorts, kMostPorts};
    uint16_t channels = 0;
    float defaults[kControlCount] = {0.0f, 0.0f, 0.0f};  // what an unconnected control reads as
    std::unique_ptr<EffectRunner> runner;
};

}  // namespace targeton::adapters
