// The scalar end of the float kernels: the samples after a vector kernel's
// last whole vector, in the plain kernels' steps. Internal linkage, so that
// each kernel file keeps a copy compiled with its own instruction set (one
// inline definition shared by all of them could be taken from the file built
// for a CPU the caller does not have).
#pragma once

#include <cstdint>

namespace targeton {
namespace {

// The larger of `largest` and the magnitudes of samples[0..count); NaN never
// wins.
inline float LargestFloatMagnitude(const float* samples, uint32_t count, float largest) {
    for (uint32_t i = 0; i < count; ++i) {
        float a = samples[i];
        if (a < 0.0f) a = a * -1.0f;
        if (a > largest) largest = a;
    }
    return largest;
}

// to[0..count) as from[0..count) widened, multiplied by `gain` and narrowed;
// and the larger of `largest` and their magnitudes.
inline float ScaleFloatsAndMeasureRest(const float* from, float* to, uint32_t count, double gain, float largest) {
    for (uint32_t i = 0; i < count; ++i) {
        const float x = from[i];
        const float a = x < 0.0f ? x * -1.0f : x;
        if (a > largest) largest = a;
        to[i] = static_cast<float>(static_cast<double>(x) * gain);
    }
    return largest;
}

}  // namespace
}  // namespace targeton
