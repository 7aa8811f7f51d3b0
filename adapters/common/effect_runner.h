// The effect as a plug-in format's processing callback sees it: float buffers
// per channel, control values per call. Drives one effect instance through the
// entry points of plugin.h and the seam of effect/static_effect.h; shared by
// the LV2 and LADSPA adapters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "targeton/plugin.h"

namespace targeton::adapters {

// A control port's value as a target in percent: rounded to the nearest whole
// percent and clamped to TARGETON_TARGET_MIN..MAX; NaN gives the default.
inline uint32_t TargetFromControl(float value) noexcept {
    if (std::isnan(value)) return TARGETON_TARGET_DEFAULT;
    const float clamped =
        std::clamp(value, static_cast<float>(TARGETON_TARGET_MIN), static_cast<float>(TARGETON_TARGET_MAX));
    return static_cast<uint32_t>(clamped + 0.5f);
}

// A toggle port's value: on when above 0 (the LADSPA and LV2 reading of a toggle).
inline bool ToggleFromControl(float value) noexcept { return value > 0.0f; }

class EffectRunner {
public:
    // One or two channels; null when memory runs out. All allocation happens
    // here: Activate and Run allocate nothing.
    static std::unique_ptr<EffectRunner> Create(uint16_t channels) noexcept;
    ~EffectRunner();
    EffectRunner(const EffectRunner&) = delete;
    EffectRunner& operator=(const EffectRunner&) = delete;

    // A fresh stream: running peaks and gains from zero.
    void Activate() noexcept;

    // Processes frames samples of each channel from inputs into outputs (an
    // input may be the same buffer as an output). The targets apply to this
    // call's first block on; with lock on, the right target follows the left.
    // The effect sees blocks of at most TARGETON_BLOCK_SAMPLES frames from the
    // call's start. Buffers that are either the same or apart (what hosts
    // hand) go through the effect's float pass directly; any other overlap
    // through a copy in doubles, with the same results.
    // Real-time safe: no allocation, no lock, no system call.
    void Run(const float* const* inputs, float* const* outputs, uint32_t frames, uint32_t leftTarget,
             uint32_t rightTarget, bool lock) noexcept;

private:
    EffectRunner(EffectInstance* instance, uint16_t channels);
    static uint32_t TARGETON_CALL Pull(uintptr_t context, SampleBlock* block);
    void ApplyTargets(uint32_t left, uint32_t right, bool lock) noexcept;
    bool BuffersApart(const float* const* inputs, float* const* outputs, uint32_t frames) const noexcept;
    void RunThroughCopies(const float* const* inputs, float* const* outputs, uint32_t frames) noexcept;

    EffectInstance* instance_;
    uint16_t channels_;
    // For buffers that overlap otherwise than in place: one block per
    // channel, converted from the host's floats. Cache-line
    // aligned, and the two channels a line apart modulo 4 KiB, so that vector
    // stores neither straddle lines nor alias the other channel's loads.
    struct alignas(64) Scratch {
        double samples[TARGETON_BLOCK_SAMPLES + 8];
    };
    std::unique_ptr<Scratch[]> scratch_;
    const float* source_[2] = {nullptr, nullptr};                 // where the next pull reads
    uint32_t applied_[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};  // targets and lock as last stored
};

}  // namespace targeton::adapters
