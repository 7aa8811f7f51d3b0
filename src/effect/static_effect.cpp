/*
 * Thin wrappers that let statically linked adapters replace a live instance's parameters or clear
 * its peaks and gains without a preset load.
 */
#include "effect/static_effect.h"

#include "effect/effect_instance.h"

namespace targeton {

void StoreLiveParameters(EffectInstance* instance, uint32_t targL, uint32_t targR, uint32_t lochCh) noexcept {
    StoreRelaxed(instance->TargL, targL);
    StoreRelaxed(instance->TargR, targR);
    StoreRelaxed(instance->LochCh, lochCh);
}

void RestartPeaksAndGains(EffectInstance* instance) noexcept { ClearPeaksAndGains(*instance); }

}  // namespace targeton
