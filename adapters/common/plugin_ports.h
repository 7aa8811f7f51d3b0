// One plug-in instance as both formats see it: the ports the host connects, in
// the order of both formats' port lists (controls, then inputs, then outputs:
// stereo left_target, right_target, lock, in_l, in_r, out_l, out_r; mono
// target, in, out), and the effect runner behind them.
#pragma once

#include <cstdint>
#include <memory>

#include "effect_runner.h"

namespace targeton::adapters {

class PluginPorts {
public:
    // Null when memory runs out.
    static PluginPorts* Create(uint16_t channels) noexcept;

    static constexpr uint32_t PortCount(uint16_t channels) { return channels == 2 ? 7u : 3u; }

    // Connects a port to the host's buffer (a float for a control port).
    void Connect(uint32_t port, void* data) noexcept;
    void Activate() noexcept { runner->Activate(); }
    // Reads the controls once and processes `frames` frames.
    void Run(uint32_t frames) noexcept;

private:
    PluginPorts() = default;
    uint32_t ControlCount() const { return channels == 2 ? 3u : 1u; }

    uint16_t channels = 0;
    std::unique_ptr<EffectRunner> runner;
    const float* controls[3] = {nullptr, nullptr, nullptr};
    const float* inputs[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};
};

}  // namespace targeton::adapters
