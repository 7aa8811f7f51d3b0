#include "platform/win32/module_state.h"

#include <commctrl.h>

namespace targeton::win32 {
namespace {
HINSTANCE libraryModule = nullptr;
thread_local HINSTANCE currentModule = nullptr;
}  // namespace

HINSTANCE CurrentResourceModule() { return currentModule; }

ModuleStateGuard::ModuleStateGuard() : previous(currentModule) { currentModule = libraryModule; }
ModuleStateGuard::~ModuleStateGuard() { currentModule = previous; }

}  // namespace targeton::win32

// Keeps the module handle and registers the track bar class, which Windows
// (unlike Wine) provides only after InitCommonControlsEx. Nothing to undo at
// unload or thread end: the library keeps no per-thread framework objects.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        targeton::win32::libraryModule = instance;
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
    }
    return TRUE;
}
