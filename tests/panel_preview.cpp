// Shows the settings panel in a small host window for a few seconds, for
// screenshots: panel_preview.exe [seconds] [left right lock]
#include <windows.h>

#include <cstdlib>

#include "targeton/plugin.h"
#include "targeton/preset_tree.h"

// Exits with 1 if the library cannot be loaded, 2 if no panel was created, and 0 otherwise.
int main(int argc, char** argv) {
    const UINT seconds = argc > 1 ? static_cast<UINT>(std::atoi(argv[1])) : 5;
    HMODULE plugin = LoadLibraryA("targeton.dll");
    if (plugin == nullptr) return 1;
    auto initializeXml =
        reinterpret_cast<decltype(&InitializeXml)>(reinterpret_cast<void*>(GetProcAddress(plugin, "InitializeXml")));
    auto createPanel = reinterpret_cast<decltype(&CreateSettingsWindow)>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "CreateSettingsWindow")));
    auto freeInstance = reinterpret_cast<decltype(&Free)>(reinterpret_cast<void*>(GetProcAddress(plugin, "Free")));

    PresetElement preset;
    // The settings go in as text, just as typed; without arguments the panel starts from 80, 55
    // and 0.
    preset.SetChildValueText("TargL", argc > 2 ? argv[2] : "80");
    preset.SetChildValueText("TargR", argc > 3 ? argv[3] : "55");
    preset.SetChildValueText("LochCh", argc > 4 ? argv[4] : "0");
    EffectInstance* instance = nullptr;
    initializeXml(&preset, &instance);

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    // A window class takes a system colour as its index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "TargetonPreview";
    RegisterClassA(&windowClass);
    // Created without WS_VISIBLE, so the host appears only once the panel is in place.
    HWND host = CreateWindowExA(0, "TargetonPreview", "Targeton", WS_OVERLAPPED | WS_CAPTION, 10, 10, 160, 260, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
    HWND panel = createPanel(host, instance);
    ShowWindow(panel, SW_SHOW);
    ShowWindow(host, SW_SHOW);
    // With no callback given, the timer arrives as WM_TIMER in the loop below; 5 seconds become
    // 5000 ms.
    SetTimer(host, 1, seconds * 1000, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Checking the window too keeps a timer of the panel's own from ending the preview early.
        if (msg.message == WM_TIMER && msg.hwnd == host) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Destroying the host takes its child windows along, so this comes before freeing the instance
    // the panel was given.
    DestroyWindow(host);
    freeInstance(instance);
    return panel != nullptr ? 0 : 2;
}
