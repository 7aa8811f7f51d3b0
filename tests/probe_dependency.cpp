// A library that a test plug-in needs, or a stand-in planted where no library
// may be taken from: on loading, it appends its own file name to the file
// that TARGETON_PROBE_MARKER names, so a test sees which copy was loaded.
#include <windows.h>

extern "C" __declspec(dllexport) int ProbeDependency() { return 42; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t marker[1024], name[1024];
    if (!GetEnvironmentVariableW(L"TARGETON_PROBE_MARKER", marker, 1024)) return TRUE;
    const DWORD length = GetModuleFileNameW(self, name, 1023);
    name[length] = L'\n';
    HANDLE h = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return TRUE;
    DWORD written;
    WriteFile(h, name, (length + 1) * sizeof(wchar_t), &written, nullptr);
    CloseHandle(h);
    return TRUE;
}
