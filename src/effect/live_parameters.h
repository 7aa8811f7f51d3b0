// Live parameter edits for modules that link the effect's objects statically
// (the LV2 and LADSPA adapters). Not exported by the shared library: its hosts
// change parameters through presets or the settings panel.
#pragma once

#include <cstdint>

struct EffectInstance;

namespace targeton {

// Stores the three parameters of a live instance in place, each as one whole
// 32-bit value, as the settings panel does: peaks, gains and the stream stay,
// and the next block is scaled against the new targets. Allocates nothing,
// takes no lock; safe from the thread that processes the instance.
void StoreLiveParameters(EffectInstance* instance, uint32_t targL, uint32_t targR, uint32_t lochCh) noexcept;

}  // namespace targeton
