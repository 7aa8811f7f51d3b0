// The effect's own parameter list, the same for every storage.
#pragma once

#include <cstdint>

#include "effect/effect_instance.h"

namespace targeton {

inline constexpr const char* kParameterNames[] = {"TargL", "TargR", "LochCh"};
inline constexpr const char* kParameterTypes = "DWORD DWORD DWORD";

// Local copies of the three parameters: what the engine reads into and saves.
struct EffectParameters {
    uint32_t TargL = kDefaultTarget;
    uint32_t TargR = kDefaultTarget;
    uint32_t LochCh = 0;
};

}  // namespace targeton
