// The library's own module state on Windows.
//
// What it covers: the library's HINSTANCE (kept by DllMain), which is where
// dialog templates and other resources are looked up, and the "current
// resource module" of the calling thread. ModuleStateGuard makes the library's
// module current for the duration of an entry point or of a message to one of
// its windows and restores the caller's on return, so a host (or another
// plug-in built the same way) that has its own module current is never
// confused with this one. There is no other per-module framework state.
#pragma once

#include <windows.h>

namespace targeton::win32 {

// The module whose resources the calling thread uses now: the library's inside
// a guard, the host's (null) otherwise.
HINSTANCE CurrentResourceModule();

class ModuleStateGuard {
public:
    ModuleStateGuard();
    ~ModuleStateGuard();
    ModuleStateGuard(const ModuleStateGuard&) = delete;
    ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

private:
    HINSTANCE previous;
};

}  // namespace targeton::win32
