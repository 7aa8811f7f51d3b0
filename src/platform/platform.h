// The platform functions the persistence code calls by their Win32 names: on
// Windows the system's own, elsewhere our implementations of the same names.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/posix/profile.h"
#include "platform/posix/registry.h"
#endif
