#include <new>

#include "effect_instance.h"

extern "C" TARGETON_API uint32_t TARGETON_CALL Initialize(const char* /*profilePath*/, const char* /*section*/,
                                                          HKEY /*rootKey*/, EffectInstance** created) {
    // New instances start at the defaults 80, 80, 0 with zero gains and peaks.
    EffectInstance* instance = new (std::nothrow) EffectInstance;
    *created = instance;
    return instance != nullptr ? 1 : 0;
}
