// The effect as modules that link its objects statically see it (the LV2 and
// LADSPA adapters): this header and plugin.h are the whole of it. The shared
// library exports none of this; its hosts change parameters through presets
// or the settings panel.
//
// An instance lives as plugin.h describes: Initialize, SetStreamCallBack,
// OpenStream, ProcessStream, CloseStream and Free, called directly (they are
// linked in, not looked up). What a plug-in format needs beyond that is here.
//
// Conventions shared by every function below:
//  - [one call at a time per instance], like the entry points; the
//    conversions take no instance and may run on any thread at any time.
//  - Real-time safe: none allocates, takes a lock or makes a system call, so
//    they may run on a host's audio thread, between the ProcessStream calls.
//  - None can fail, and none checks its pointers: pass instances that
//    Initialize made and Free has not released, and buffers of `count` values.
//  - No C++ exception leaves any of them.
#pragma once

#include <cstdint>

#include "targeton/plugin.h"

namespace targeton {

// Stores the three parameters of a live instance in place, each as one whole
// 32-bit value, as the settings panel does: peaks, gains and the stream stay,
// and the next block is scaled against the new targets.
void StoreLiveParameters(EffectInstance* instance, uint32_t targL, uint32_t targR, uint32_t lochCh) noexcept;

// Restarts the running peaks and gains at 0, as a fresh stream has them (and
// as LoadPreset leaves them); the parameters, the pull function and an open
// stream stay.
void RestartPeaksAndGains(EffectInstance* instance) noexcept;

// The host's float samples as the effect's doubles and back, with the
// conversions of the language (exact one way, rounded to nearest the other),
// the same bits on every CPU; the fastest kernels the CPU runs, chosen once
// when the module loads. `from` and `to` do not overlap.
void WidenSamples(const float* from, double* to, uint32_t count) noexcept;
void NarrowSamples(const double* from, float* to, uint32_t count) noexcept;

// One block of a plug-in host's float channels through the effect, in one
// pass per channel for the peak and one for the scale, without doubles in
// memory: the running peaks, gains and output bits are those of ProcessStream
// on the same samples widened to doubles, its output narrowed back. channels
// is 1 or 2, count at most TARGETON_BLOCK_SAMPLES (0 leaves everything as it
// is, as a pull that delivers nothing does). inputs[c] may be outputs[c]
// itself; otherwise no output may overlap any input (pass such blocks
// through ProcessStream instead). Needs no pull function and no open stream.
void ScaleHostBlock(EffectInstance* instance, const float* const* inputs, float* const* outputs, uint16_t channels,
                    uint32_t count) noexcept;

}  // namespace targeton
