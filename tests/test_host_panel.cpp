// `targeton panel` on Windows: the reference host's window with the embedded
// settings panel, driven from outside as a user would, saving on close.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string TempIni() {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + "targeton-host-panel.ini";
}

HWND WaitForWindow(const char* title) {
    for (int i = 0; i < 200; ++i) {
        if (HWND w = FindWindowA("TargetonPanelHost", title)) return w;
        Sleep(50);
    }
    return nullptr;
}

TEST(HostPanel, EditsAndSavesThePresetWhenClosed) {
    const std::string ini = TempIni();
    DeleteFileA(ini.c_str());
    WritePrivateProfileStringA("Vocals", "TargL", "80", ini.c_str());
    WritePrivateProfileStringA("Vocals", "TargR", "40", ini.c_str());

    std::string command = "targeton.exe panel --ini \"" + ini + "\" --section Vocals";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    HWND window = WaitForWindow("Targeton");
    ASSERT_NE(window, nullptr);
    HWND panel = FindWindowExA(window, nullptr, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32770)), nullptr);
    ASSERT_NE(panel, nullptr) << "the settings panel is a dialog inside the host's window";
    HWND left = GetDlgItem(panel, 4000);
    EXPECT_EQ(SendMessageA(left, TBM_GETPOS, 0, 0), 120);
    SendMessageA(left, TBM_SETPOS, TRUE, 50);
    SendMessageA(panel, WM_VSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(left));
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(GetPrivateProfileIntA("Vocals", "TargL", 0, ini.c_str()), 150u) << "saved back when the window closed";
    EXPECT_EQ(GetPrivateProfileIntA("Vocals", "TargR", 0, ini.c_str()), 40u);
    DeleteFileA(ini.c_str());
}

}  // namespace
