#include "peak_scaler.h"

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

const ChannelKernels& ChooseKernels() {
    if (const ChannelKernels* avx2 = Avx2Kernels()) return *avx2;
    if (const ChannelKernels* sse2 = Sse2Kernels()) return *sse2;
    return kPlainKernels;
}

// Chosen at load time so that the processing path never asks the CPU again.
const ChannelKernels& selectedKernels = ChooseKernels();

}  // namespace

const ChannelKernels kPlainKernels{"plain", RaisePeakPlain, ScalePlain};

const ChannelKernels& SelectedKernels() { return selectedKernels; }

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
