// CreateSettingsWindow on Windows: the settings panel as a hidden child of the
// host's window.
#include <new>

#include "platform/module_guard.h"
#include "settings_panel/settings_panel.h"

extern "C" TARGETON_API HWND TARGETON_CALL CreateSettingsWindow(HWND parent, EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    auto* panel = new (std::nothrow) targeton::SettingsPanel(parent);
    if (panel == nullptr) return nullptr;
    panel->SetInstance(instance);
    // Null when no window was made; the panel is gone then too. The dialog
    // procedure catches everything, so nothing is thrown through here.
    return targeton::win32::Dialog::Create(panel);
}
