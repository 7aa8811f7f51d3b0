/*
 * Edits a stored preset through the plug-in's own settings panel. RunPanelWindow creates an
 * instance from the preset, places the panel and a status text in a window, and pumps messages
 * until that window is destroyed. When the panel reports a change, HostProcedure finds the shared
 * PanelHost through the window's user data and refreshes the status text. Saving and printing
 * follow the loop.
 */
#include "cli/panel_window.h"
#include <windows.h>

#include <cstdio>
#include <string>

namespace host {
namespace {

// Lives on RunPanelWindow's stack and borrows the instance; both must outlast the message loop.
struct PanelHost {
    Instance* instance;
    HWND panel = nullptr;
    HWND status = nullptr;

    void ShowValues() const {
        const EffectValues v = instance->Values();
        char text[64];
        std::snprintf(text, sizeof text, "L %u %%  R %u %%%s", v.TargL, v.TargR, v.LochCh ? "  locked" : "");
        SetWindowTextA(status, text);
    }
};

LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages sent while the window is still being created, hence the host check below.
    auto* host = reinterpret_cast<PanelHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_COMMAND && host && wParam == TARGETON_PANEL_CHANGED &&
        reinterpret_cast<HWND>(lParam) == host->panel) {
        host->ShowValues();  // the panel has stored new values
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int RunPanelWindow(const PluginLibrary& library, const PresetChoice& preset) {
    // Closing the window saves, so a preset without storage is refused before anything is created.
    if (preset.kind == PresetChoice::Kind::Defaults)
        throw HostError("panel: name the preset to edit with --ini FILE --section NAME or --registry KEY");
    Instance instance = CreateInstance(library, preset, Overrides{});
    PanelHost host{&instance};

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HostProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    // Windows takes a system colour index plus one in place of a brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.lpszClassName = "TargetonPanelHost";
    RegisterClassA(&windowClass);
    HWND window =
        CreateWindowExA(0, windowClass.lpszClassName, "Targeton", WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME, CW_USEDEFAULT,
                        CW_USEDEFAULT, 200, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) throw HostError("panel: cannot create a window");
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&host));
    host.panel = instance.CreatePanel(window);
    if (!host.panel) throw HostError("panel: the plug-in cannot create its settings panel");
    RECT panelRect;
    // These are screen coordinates, so just the difference is used: a panel 220 high puts the
    // status text at y 226.
    GetWindowRect(host.panel, &panelRect);
    host.status = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 4, panelRect.bottom - panelRect.top + 6, 180,
                                  18, window, nullptr, windowClass.hInstance, nullptr);
    host.ShowValues();
    ShowWindow(host.panel, SW_SHOW);
    ShowWindow(window, SW_SHOW);

    MSG msg;
    // Ends on WM_QUIT (0) and also on an error (-1), which a plain truth test would take for a
    // message.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Gives the panel its dialog keys, such as Tab; a message handled here must not be
        // dispatched again.
        if (IsDialogMessageA(host.panel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    SaveInstance(instance, preset);
    const EffectValues v = instance.Values();
    std::printf("TargL=%u\nTargR=%u\nLochCh=%u\n", v.TargL, v.TargR, v.LochCh);
    return 0;
}

}  // namespace host
