// CreateSettingsWindow on Windows: the settings panel as a hidden child of the
// host's window.
#include <new>

#include "platform/win32/module_state.h"
#include "settings_panel/settings_panel.h"

extern "C" TARGETON_API HWND TARGETON_CALL CreateSettingsWindow(HWND parent, EffectInstance* instance) {
    targeton::win32::ModuleStateGuard guard;
    auto* panel = new (std::nothrow) targeton::SettingsPanel(parent);
    if (panel == nullptr) return nullptr;
    panel->SetInstance(instance);
    try {
        return targeton::win32::Dialog::Create(panel);  // null when no window: the panel is gone then too
    } catch (...) {
        return nullptr;
    }
}
