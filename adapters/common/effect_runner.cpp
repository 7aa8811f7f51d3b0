#include "effect_runner.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "effect/static_effect.h"

namespace targeton::adapters {

std::unique_ptr<EffectRunner> EffectRunner::Create(uint16_t channels) noexcept {
    if (channels != 1 && channels != 2) return nullptr;
    EffectInstance* instance = nullptr;
    if (Initialize(nullptr, nullptr, nullptr, &instance) != 1) return nullptr;
    std::unique_ptr<EffectRunner> runner(new (std::nothrow) EffectRunner(instance, channels));
    if (!runner) {
        Free(instance);
        return nullptr;
    }
    runner->scratch_.reset(new (std::nothrow) Scratch[channels]);
    if (!runner->scratch_) return nullptr;
    WAVEFORMATEX format{};
    format.nChannels = channels;
    if (OpenStream(instance, &format) != 1) return nullptr;
    SetStreamCallBack(Pull, reinterpret_cast<uintptr_t>(runner.get()), instance);
    return runner;
}

EffectRunner::EffectRunner(EffectInstance* instance, uint16_t channels) : instance_(instance), channels_(channels) {}

EffectRunner::~EffectRunner() {
    CloseStream(instance_);
    Free(instance_);
}

void EffectRunner::Activate() noexcept {
    // The targets stay as they are until the next Run stores the control
    // ports' values again.
    RestartPeaksAndGains(instance_);
    std::fill(std::begin(applied_), std::end(applied_), UINT32_MAX);
}

void EffectRunner::ApplyTargets(uint32_t left, uint32_t right, bool lock) noexcept {
    if (lock) right = left;
    const uint32_t lockValue = lock ? 1u : 0u;
    // Field by field: an array just written and compared as one wider load
    // would stall every call on the store buffer.
    if (left == applied_[0] && right == applied_[1] && lockValue == applied_[2]) return;
    StoreLiveParameters(instance_, left, right, lockValue);
    applied_[0] = left;
    applied_[1] = right;
    applied_[2] = lockValue;
}

uint32_t TARGETON_CALL EffectRunner::Pull(uintptr_t context, SampleBlock* block) {
    auto& self = *reinterpret_cast<EffectRunner*>(context);
    double* channels[2] = {block->Left, block->Right};
    for (uint16_t c = 0; c < self.channels_; ++c) {
        WidenSamples(self.source_[c], channels[c], block->Count);
        self.source_[c] += block->Count;
    }
    return block->Count;
}

bool EffectRunner::BuffersApart(const float* const* inputs, float* const* outputs, uint32_t frames) const noexcept {
    // Compared as addresses: the buffers are the host's, of unrelated arrays.
    const auto start = [](const float* p) { return reinterpret_cast<uintptr_t>(p); };
    const uintptr_t bytes = uintptr_t{frames} * sizeof(float);
    for (uint16_t o = 0; o < channels_; ++o) {
        for (uint16_t i = 0; i < channels_; ++i) {
            if (o == i && outputs[o] == inputs[i]) continue;  // in place
            const uintptr_t out = start(outputs[o]), in = start(inputs[i]);
            if (out < in + bytes && in < out + bytes) return false;
        }
    }
    return true;
}

void EffectRunner::RunThroughCopies(const float* const* inputs, float* const* outputs, uint32_t frames) noexcept {
    for (uint32_t offset = 0; offset < frames;) {
        const uint32_t count = std::min(TARGETON_BLOCK_SAMPLES, frames - offset);
        for (uint16_t c = 0; c < channels_; ++c) source_[c] = inputs[c] + offset;
        // The pull reads this block of every input before any output of it is
        // written, so inputs and outputs may share buffers.
        SampleBlock block{count, scratch_[0].samples, channels_ == 2 ? scratch_[1].samples : nullptr};
        const uint32_t done = ProcessStream(&block, instance_);
        for (uint16_t c = 0; c < channels_; ++c) {
            float* out = outputs[c] + offset;
            NarrowSamples(scratch_[c].samples, out, done);
            std::fill(out + done, out + count, 0.0f);  // only without a stream (memory ran out)
        }
        offset += count;
    }
}

void EffectRunner::Run(const float* const* inputs, float* const* outputs, uint32_t frames, uint32_t leftTarget,
                       uint32_t rightTarget, bool lock) noexcept {
    ApplyTargets(leftTarget, rightTarget, lock);
    if (!BuffersApart(inputs, outputs, frames)) return RunThroughCopies(inputs, outputs, frames);
    for (uint32_t offset = 0; offset < frames;) {
        // The effect's largest piece, so that each piece gets a gain of its own.
        const uint32_t count = std::min(TARGETON_BLOCK_SAMPLES, frames - offset);
        const float* in[2] = {inputs[0] + offset, channels_ == 2 ? inputs[1] + offset : nullptr};
        float* out[2] = {outputs[0] + offset, channels_ == 2 ? outputs[1] + offset : nullptr};
        ScaleHostBlock(instance_, in, out, channels_, count);
        offset += count;
    }
}

}  // namespace targeton::adapters
