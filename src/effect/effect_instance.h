// The effect instance record behind the opaque EffectInstance of plugin.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "targeton/plugin.h"

namespace targeton {

inline constexpr uint32_t kDefaultTarget = TARGETON_TARGET_DEFAULT;

// Working buffers of an open stream. They carry no sample data: samples flow
// from the pull function straight into the caller's buffers.
struct StreamBuffers {
    uint32_t Count = TARGETON_BLOCK_SAMPLES;  // Count of the latest pull request
    std::unique_ptr<double[]> Left;
    std::unique_ptr<double[]> Right;  // only for a two-channel stream
};

}  // namespace targeton

// Parameters are written in place by the settings panel while another thread
// may be processing; relaxed atomics keep every value whole.
struct EffectInstance {
    std::atomic<uint32_t> TargL{targeton::kDefaultTarget};
    std::atomic<uint32_t> TargR{targeton::kDefaultTarget};
    std::atomic<uint32_t> LochCh{0};
    double GainL = 0.0;
    double GainR = 0.0;
    double PeakL = 0.0;
    double PeakR = 0.0;
    StreamCallback Callback = nullptr;
    uintptr_t CallbackContext = 0;
    std::unique_ptr<targeton::StreamBuffers> Buffers;
};

namespace targeton {

inline uint32_t LoadRelaxed(const std::atomic<uint32_t>& value) { return value.load(std::memory_order_relaxed); }
inline void StoreRelaxed(std::atomic<uint32_t>& value, uint32_t v) { value.store(v, std::memory_order_relaxed); }

// The running state of a fresh stream: no peak seen, no gain computed.
inline void ClearPeaksAndGains(EffectInstance& instance) {
    instance.GainL = instance.GainR = instance.PeakL = instance.PeakR = 0.0;
}

}  // namespace targeton
