// The peak-tracking level scaler: raises each channel's running peak to the
// block's largest magnitude, maps the peak onto the channel's target and scales
// the block in place. Beside it, the conversions between a plug-in host's float
// samples and the effect's doubles (static_effect.h). Every kernel gives the
// same bits as the plain one.
#pragma once

#include <cstdint>

#include "effect_instance.h"

namespace targeton {

// A gain the scaler can apply: one that is not finite (from a peak of 0.0,
// where every sample seen so far is zero or NaN, or from a peak so small,
// subnormal or not, that the quotient overflows) leaves the samples as they
// are, as the zero peak does: an infinite gain would turn the block into
// infinities and its zeros into NaN.
inline double ApplicableGain(double gain) { return gain - gain == 0.0 ? gain : 1.0; }

// The gain that maps a channel's running peak onto its target.
inline double LeftGain(uint32_t target, double peak) {
    return peak == 0.0 ? 1.0 : ApplicableGain((static_cast<double>(target) * 0.01) / peak);
}
inline double RightGain(uint32_t target, double peak) {
    return peak == 0.0 ? 1.0 : ApplicableGain((0.01 / peak) * static_cast<double>(target));
}

// One channel's kernels: the new running peak of samples[0..count) starting
// from `peak`, the in-place multiplication by `gain`, and the conversions of
// count samples from floats to doubles (exact) and back (rounded to nearest),
// between buffers that do not overlap. For a plug-in host's float channels,
// the same steps without the doubles in memory: the largest magnitude of
// floats (NaN ignored, +0 for none or silence; exact as a double, so the peak
// it raises is the one RaisePeak finds in the widened samples), and each float
// widened, multiplied by `gain` and narrowed in one step, `from` either `to`
// itself or a buffer that does not overlap it; and both in one pass, the
// floats scaled and their largest magnitude returned, for buffers apart.
struct ChannelKernels {
    const char* name;
    double (*RaisePeak)(const double* samples, uint32_t count, double peak);
    void (*Scale)(double* samples, uint32_t count, double gain);
    void (*Widen)(const float* from, double* to, uint32_t count);
    void (*Narrow)(const double* from, float* to, uint32_t count);
    float (*FloatMagnitude)(const float* samples, uint32_t count);
    void (*ScaleFloats)(const float* from, float* to, uint32_t count, double gain);
    float (*ScaleFloatsAndMeasure)(const float* from, float* to, uint32_t count, double gain);
};

// The plain scalar definition, kept as the reference for the vector kernels.
extern const ChannelKernels kPlainKernels;
// Vector kernels; null entries where the build or the CPU lacks them.
const ChannelKernels* Sse2Kernels();
const ChannelKernels* Avx2Kernels();
// The AVX2 kernels with AVX-512 ones for the float pass (Linux builds).
const ChannelKernels* Avx512Kernels();
// The fastest kernels this CPU runs, chosen once when the library loads.
const ChannelKernels& SelectedKernels();

// Scales block[0..delivered) of an instance with the given kernels.
void ApplyPeakScaling(const SampleBlock& block, uint32_t delivered, EffectInstance& instance,
                      const ChannelKernels& kernels);
// The same with the selected kernels; what ProcessStream uses.
void ApplyPeakScaling(const SampleBlock& block, uint32_t delivered, EffectInstance& instance);

// The scaler over one block of a plug-in host's float channels (one or two,
// count at most TARGETON_BLOCK_SAMPLES): the peaks, gains and output bits of
// ApplyPeakScaling on the widened samples, narrowed back. inputs[c] may be
// outputs[c]; no output may overlap another channel's input.
void ApplyPeakScalingToFloats(const float* const* inputs, float* const* outputs, uint16_t channels, uint32_t count,
                              EffectInstance& instance, const ChannelKernels& kernels);

}  // namespace targeton
