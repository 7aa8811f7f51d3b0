#include "peak_scaler.h"

#include "float_rest.h"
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

float FloatMagnitudePlain(const float* samples, uint32_t count) { return LargestFloatMagnitude(samples, count, 0.0f); }

void ScaleFloatsPlain(const float* from, float* to, uint32_t count, double gain) {
    for (uint32_t i = 0; i < count; ++i) to[i] = static_cast<float>(static_cast<double>(from[i]) * gain);
}

float ScaleFloatsAndMeasurePlain(const float* from, float* to, uint32_t count, double gain) {
    return ScaleFloatsAndMeasureRest(from, to, count, gain, 0.0f);
}

const ChannelKernels& ChooseKernels() {
    if (const ChannelKernels* avx512 = Avx512Kernels()) return *avx512;
    if (const ChannelKernels* avx2 = Avx2Kernels()) return *avx2;
    if (const ChannelKernels* sse2 = Sse2Kernels()) return *sse2;
    return kPlainKernels;
}

// Chosen at load time so that the processing path never asks the CPU again.
const ChannelKernels& selectedKernels = ChooseKernels();

}  // namespace

const ChannelKernels kPlainKernels{"plain",     RaisePeakPlain,      ScalePlain,       WidenPlain,
                                   NarrowPlain, FloatMagnitudePlain, ScaleFloatsPlain, ScaleFloatsAndMeasurePlain};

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

namespace {

// A float's magnitude widens exactly, so the block's largest one raises the
// running peak exactly as the widened samples would, one by one.
double Raised(double peak, float largest) {
    const double a = static_cast<double>(largest);
    return a > peak ? a : peak;
}

// One channel of floats; returns the gain applied. Between buffers apart, the
// block is scaled with the gain of the running peak as it stands while the
// same pass takes the block's largest magnitude, and only a block that raises
// the peak to another gain is scaled again from its input: once the peak has
// settled, that is one pass where there were two. In place, the input is gone
// once scaled, so the largest magnitude comes first.
template <double (*GainOf)(uint32_t, double)>
double ScaleFloatChannel(const float* in, float* out, uint32_t count, double& peak, uint32_t target,
                         const ChannelKernels& kernels) {
    if (in != out) {
        const double gain = GainOf(target, peak);
        const double raised = Raised(peak, kernels.ScaleFloatsAndMeasure(in, out, count, gain));
        if (raised == peak) return gain;
        peak = raised;
        const double raisedGain = GainOf(target, peak);
        if (raisedGain == gain) return gain;
        kernels.ScaleFloats(in, out, count, raisedGain);
        return raisedGain;
    }
    peak = Raised(peak, kernels.FloatMagnitude(in, count));
    const double gain = GainOf(target, peak);
    kernels.ScaleFloats(in, out, count, gain);
    return gain;
}

}  // namespace

void ApplyPeakScalingToFloats(const float* const* inputs, float* const* outputs, uint16_t channels, uint32_t count,
                              EffectInstance& instance, const ChannelKernels& kernels) {
    // No output overlaps another channel's input, so each channel may be
    // measured and scaled before the next.
    const uint32_t targL = LoadRelaxed(instance.TargL), targR = LoadRelaxed(instance.TargR);
    instance.GainL = ScaleFloatChannel<LeftGain>(inputs[0], outputs[0], count, instance.PeakL, targL, kernels);
    if (channels == 2)
        instance.GainR = ScaleFloatChannel<RightGain>(inputs[1], outputs[1], count, instance.PeakR, targR, kernels);
    else
        instance.GainR = RightGain(targR, instance.PeakR);  // also for one channel
}

void ScaleHostBlock(EffectInstance* instance, const float* const* inputs, float* const* outputs, uint16_t channels,
                    uint32_t count) noexcept {
    if (count == 0) return;  // as ProcessStream after a pull that delivered nothing
    ApplyPeakScalingToFloats(inputs, outputs, channels, count, *instance, selectedKernels);
}

}  // namespace targeton
