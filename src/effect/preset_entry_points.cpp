/*
 * Creates effect instances and moves their three parameters between an instance and preset
 * storage. A load fills a local EffectParameters first and reaches the instance once everything
 * has been read; a save goes the other way through a local copy. The profile entry points pass a
 * null element and the XML ones pass null for everything else, and the parameter engine picks the
 * storage from that. Exceptions thrown on the way are caught here and become a return value of 0.
 */
#include <memory>

#include "effect/effect_instance.h"
#include "effect/effect_parameters.h"
#include "persistence/parameter_list.h"
#include "platform/module_guard.h"

using targeton::EffectParameters;
using targeton::LoadRelaxed;
using targeton::StoreRelaxed;

namespace {

// Loads over the defaults; never over an instance's current values.
EffectParameters LoadEffectParameters(const char* profilePath, const char* section, HKEY rootKey,
                                      PresetElement* element) {
    EffectParameters p;
    targeton::LoadParameters(profilePath, section, rootKey, element, targeton::kParameterNames,
                             targeton::kParameterTypes, &p.TargL, &p.TargR, &p.LochCh);
    return p;
}

// Each field is stored on its own, so a reader on another thread can meet the new TargL beside the
// old TargR.
void StoreParameters(EffectInstance& instance, const EffectParameters& p) {
    StoreRelaxed(instance.TargL, p.TargL);
    StoreRelaxed(instance.TargR, p.TargR);
    StoreRelaxed(instance.LochCh, p.LochCh);
}

uint32_t SaveEffectParameters(const char* profilePath, const char* section, HKEY rootKey, PresetElement* element,
                              const EffectInstance& instance) {
    // The engine reads through plain pointers, so it gets a private copy that cannot change while
    // the list is being written.
    const EffectParameters p{LoadRelaxed(instance.TargL), LoadRelaxed(instance.TargR), LoadRelaxed(instance.LochCh)};
    return targeton::SaveParameters(profilePath, section, rootKey, element, targeton::kParameterNames,
                                    targeton::kParameterTypes, &p.TargL, &p.TargR, &p.LochCh);
}

uint32_t CreateInstance(const char* profilePath, const char* section, HKEY rootKey, PresetElement* element,
                        EffectInstance** created) {
    *created = nullptr;
    // The out pointer is already null at this point, so after a failure the caller holds no stale
    // instance.
    try {
        const EffectParameters p = LoadEffectParameters(profilePath, section, rootKey, element);
        // Owned by the unique_ptr until release() hands it over; from then on the caller must free
        // it.
        auto instance = std::make_unique<EffectInstance>();
        StoreParameters(*instance, p);
        *created = instance.release();
        return 1;
    } catch (...) {  // allocation failure: no exception crosses the interface
        return 0;
    }
}

}  // namespace

extern "C" TARGETON_API uint32_t TARGETON_CALL Initialize(const char* profilePath, const char* section, HKEY rootKey,
                                                          EffectInstance** created) {
    TARGETON_MODULE_GUARD();
    return CreateInstance(profilePath, section, rootKey, nullptr, created);
}

extern "C" TARGETON_API uint32_t TARGETON_CALL InitializeXml(PresetElement* element, EffectInstance** created) {
    TARGETON_MODULE_GUARD();
    return CreateInstance(nullptr, nullptr, nullptr, element, created);
}

// Returns 1 even when the storage has none of the keys or its registry key does not open, since a
// load reports nothing; the instance then gets the defaults.
extern "C" TARGETON_API uint32_t TARGETON_CALL LoadPreset(const char* profilePath, const char* section, HKEY rootKey,
                                                          EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    try {
        // The argument is evaluated completely before StoreParameters runs, so a throwing load has
        // not yet touched a field.
        StoreParameters(*instance, LoadEffectParameters(profilePath, section, rootKey, nullptr));
        targeton::ClearPeaksAndGains(*instance);
        return 1;
    } catch (...) {  // the instance is left as it was
        return 0;
    }
}

extern "C" TARGETON_API uint32_t TARGETON_CALL SavePreset(const char* profilePath, const char* section, HKEY rootKey,
                                                          EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    try {
        return SaveEffectParameters(profilePath, section, rootKey, nullptr, *instance);
    } catch (...) {
        return 0;
    }
}

extern "C" TARGETON_API uint32_t TARGETON_CALL SavePresetXml(PresetElement* element, EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    try {
        return SaveEffectParameters(nullptr, nullptr, nullptr, element, *instance);
    } catch (...) {
        return 0;
    }
}
