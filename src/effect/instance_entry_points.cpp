#include <new>

#include "effect_instance.h"
#include "platform/module_guard.h"

using targeton::LoadRelaxed;
using targeton::StoreRelaxed;

extern "C" TARGETON_API uint32_t TARGETON_CALL CopySettings(EffectInstance** copy, const EffectInstance* source) {
    TARGETON_MODULE_GUARD();
    EffectInstance* created = new (std::nothrow) EffectInstance;
    *copy = created;
    if (created == nullptr) return 0;
    StoreRelaxed(created->TargL, LoadRelaxed(source->TargL));
    StoreRelaxed(created->TargR, LoadRelaxed(source->TargR));
    StoreRelaxed(created->LochCh, LoadRelaxed(source->LochCh));
    created->GainL = source->GainL;
    created->GainR = source->GainR;
    created->PeakL = source->PeakL;
    created->PeakR = source->PeakR;
    return 1;
}

// The stream's buffers belong to the instance, so they go with it even when the
// host did not close the stream first.
extern "C" TARGETON_API void TARGETON_CALL Free(EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    delete instance;
}
