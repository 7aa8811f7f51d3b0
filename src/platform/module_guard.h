// Every entry point runs with the library's own module state current (see
// platform/win32/module_state.h); elsewhere there is no such state.
#pragma once

#if defined(_WIN32)
#include "platform/win32/module_state.h"
#define TARGETON_MODULE_GUARD() const ::targeton::win32::ModuleStateGuard moduleStateGuard
#else
#define TARGETON_MODULE_GUARD() static_cast<void>(0)
#endif
