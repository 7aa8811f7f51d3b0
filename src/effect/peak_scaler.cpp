#include "peak_scaler.h"

#include "static_effect.h"

namespace targeton {
namespace {

double RaisePeakPlain(const double* samples, uint32_t count, double peak) {
    for (uint32_t i = 0; i < count; ++i) {
        double a = samples[i];
        if (a < 0.0) a = a * -1.0;
        if (a > peak) peak = a;  // NaN compares with nothing and never becomes the peak
    }
    return peak;
}

void ScalePlain(double* samples, uint32_t count, double gain) {
    for (uint32_t i = 0; i < count; ++i) samples[i] = samples[i] * gain;
}

void WidenPlain(const float* from, double* to, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) to[i] = static_cast<double>(from[i]);
}

void NarrowPlain(const double* from, float* to, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]);
}

const ChannelKernels& ChooseKernels() {
    if (const ChannelKernels* avx2 = Avx2Kernels()) return *avx2;
    if (const ChannelKernels* sse2 = Sse2Kernels()) return *sse2;
    return kPlainKernels;
}

// Chosen at load time so that the processing path never asks the CPU again.
const ChannelKernels& selectedKernels = ChooseKernels();

}  // namespace

const ChannelKernels kPlainKernels{"plain", RaisePeakPlain, ScalePlain, WidenPlain, NarrowPlain};

const ChannelKernels& SelectedKernels() { return selectedKernels; }

// Here rather than with the rest of the seam, so that an adapter's call costs
// one indirect jump through the kernels chosen at load time, no more.
void WidenSamples(const float* from, double* to, uint32_t count) noexcept { selectedKernels.Widen(from, to, count); }

void NarrowSamples(const double* from, float* to, uint32_t count) noexcept { selectedKernels.Narrow(from, to, count); }

void ApplyPeakScaling(const SampleBlock& block, uint32_t delivered, EffectInstance& instance,
                      const ChannelKernels& kernels) {
    // Both peak passes come before either scale pass: a host may hand one
    // buffer as both channels, and the right peak is then of the samples as
    // they came in, not as the left scale left them.
    instance.PeakL = kernels.RaisePeak(block.Left, delivered, instance.PeakL);
    if (block.Right != nullptr) instance.PeakR = kernels.RaisePeak(block.Right, delivered, instance.PeakR);
    instance.GainL = LeftGain(LoadRelaxed(instance.TargL), instance.PeakL);
    instance.GainR = RightGain(LoadRelaxed(instance.TargR), instance.PeakR);  // also for one channel
    kernels.Scale(block.Left, delivered, instance.GainL);
    if (block.Right != nullptr) kernels.Scale(block.Right, delivered, instance.GainR);
}

void ApplyPeakScaling(const SampleBlock& block, uint32_t delivered, EffectInstance& instance) {
    ApplyPeakScaling(block, delivered, instance, selectedKernels);
}

}  // namespace targeton
