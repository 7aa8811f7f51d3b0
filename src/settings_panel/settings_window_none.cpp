// CreateSettingsWindow where there is no window system to embed a panel in.
#include "targeton/plugin.h"

extern "C" TARGETON_API HWND TARGETON_CALL CreateSettingsWindow(HWND, EffectInstance*) { return nullptr; }
