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

// Polls for up to ten seconds until `find` gives a window.
template <typename Find>
HWND WaitFor(Find find) {
    for (int i = 0; i < 200; ++i) {
        if (HWND w = find()) return w;
        Sleep(50);
    }
    return nullptr;
}

// Ends the child process when a check fails early, so that nothing keeps the
// test run's output open.
struct ChildProcess {
    PROCESS_INFORMATION info{};
    ~ChildProcess() {
        if (info.hProcess == nullptr) return;
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
};

TEST(HostPanel, EditsAndSavesThePresetWhenClosed) {
    const std::string ini = TempIni();
    DeleteFileA(ini.c_str());
    WritePrivateProfileStringA("Vocals", "TargL", "80", ini.c_str());
    WritePrivateProfileStringA("Vocals", "TargR", "40", ini.c_str());

    std::string command = "targeton.exe panel --ini \"" + ini + "\" --section Vocals";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ChildProcess child;
    ASSERT_TRUE(
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child.info));
    HWND window = WaitFor([] { return FindWindowA("TargetonPanelHost", "Targeton"); });
    ASSERT_NE(window, nullptr);
    // The host shows the panel once it is created and initialised.
    HWND panel = WaitFor([&]() -> HWND {
        HWND p = FindWindowExA(window, nullptr, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32770)), nullptr);
        return p != nullptr && IsWindowVisible(p) ? p : nullptr;
    });
    ASSERT_NE(panel, nullptr) << "the settings panel is a dialog inside the host's window";
    HWND left = GetDlgItem(panel, 4000);
    EXPECT_EQ(SendMessageA(left, TBM_GETPOS, 0, 0), 120);
    SendMessageA(left, TBM_SETPOS, TRUE, 50);
    SendMessageA(panel, WM_VSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(left));
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(child.info.hProcess, 20000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(child.info.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(GetPrivateProfileIntA("Vocals", "TargL", 0, ini.c_str()), 150u) << "saved back when the window closed";
    EXPECT_EQ(GetPrivateProfileIntA("Vocals", "TargR", 0, ini.c_str()), 40u);
    DeleteFileA(ini.c_str());
}

}  // namespace
